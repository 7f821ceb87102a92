#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "base/known_folder_win.h"
#include "base/text.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/parallel_walk.h"
#include "maintenance/walk_win.h"

namespace tamsel {

std::wstring windowsDirectory() {
    wchar_t buffer[260] = {};
    UINT n = GetWindowsDirectoryW(buffer, 260);
    return n > 0 && n < 260 ? std::wstring(buffer, n) : std::wstring();
}

KnownPlaces currentKnownPlaces() {
    KnownPlaces p;
    wchar_t temp[261] = {};
    DWORD n = GetTempPathW(261, temp);
    if (n > 0 && n < 261) p.temp.assign(temp, n);
    p.windows = windowsDirectory();
    p.localAppData = knownFolderPath(FOLDERID_LocalAppData);
    p.roamingAppData = knownFolderPath(FOLDERID_RoamingAppData);
    p.programData = knownFolderPath(FOLDERID_ProgramData);
    p.profile = knownFolderPath(FOLDERID_Profile);
    p.downloads = knownFolderPath(FOLDERID_Downloads);
    return p;
}

std::wstring explorerCacheDir() {
    // Without LocalAppData there is no such folder: a bare relative name would
    // point into whatever the current directory is.
    std::wstring local = knownFolderPath(FOLDERID_LocalAppData);
    return local.empty() ? std::wstring() : joinPath(local, L"Microsoft\\Windows\\Explorer");
}

std::uint64_t folderSizeBytes(const std::wstring& folder) {
    return parallelTreeSizeBytes(folder, realFolderHoldingLister());
}

std::uint64_t deleteFolderContents(const std::wstring& folder) {
    std::uint64_t freed = 0;
    listRealFolder(folder, L"*", [&](const DirEntry& e) {
        if (e.isDotOrDotDot() || e.isReparse()) return true;
        std::wstring child = joinPath(folder, e.name);
        if (e.isDir()) {
            freed += deleteFolderContents(child);
            removeEmptyFolderItself(child);  // fails while it still holds something
        } else if (deleteListedFile(child, true)) {
            freed += e.size;
        }
        return true;
    });
    return freed;
}

std::uint64_t deleteFilesByPattern(const std::wstring& folder, std::wstring_view pattern) {
    std::uint64_t freed = 0;
    listRealFolder(folder, pattern, [&](const DirEntry& e) {
        if (e.isDir() || e.isReparse()) return true;
        if (deleteListedFile(joinPath(folder, e.name), false)) freed += e.size;
        return true;
    });
    return freed;
}

OldDownloads listOldDownloads() {
    return selectOldDownloads(knownFolderPath(FOLDERID_Downloads), fileTimeNow(), realFolderLister());
}

std::uint64_t recycleBinBytes() {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof(info);
    if (FAILED(SHQueryRecycleBinW(nullptr, &info))) return 0;
    return info.i64Size > 0 ? static_cast<std::uint64_t>(info.i64Size) : 0;
}

std::uint64_t emptyRecycleBin() {
    std::uint64_t before = recycleBinBytes();
    SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    return before;
}

namespace {

// A root that exists and that the guard lets be emptied, in its checked form.
std::optional<std::wstring> usableRoot(const std::wstring& root) {
    if (root.empty() || GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    CheckedPath checked = guardFolderToEmpty(root);
    if (!checked.ok()) return std::nullopt;
    return checked.path;
}

std::uint64_t cleanOldDownloads() {
    OldDownloads old = listOldDownloads();
    std::vector<ShellDeleteFile> files;
    for (const auto& path : old.paths) {
        CheckedPath checked = guardFileForDeletion(path);
        // The shell deletes by name: a link goes to the bin only as itself,
        // and one the open could not reach as itself (Wine) stays.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!checked.ok() || entryItself(path) != EntryItself::file ||
            !GetFileAttributesExW(checked.path.c_str(), GetFileExInfoStandard, &data))
            continue;
        std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        // Old downloads go to the bin only: a file the bin would not keep stays.
        if (!recycleBinKeeps(checked.path, size)) continue;
        files.push_back({checked.path, size});
    }
    ShellDeleteResult r = shellDeleteFiles(files, true);
    return r.ok ? r.bytes : 0;
}

}  // namespace

std::uint64_t sizeOfRoots(const std::vector<std::wstring>& roots) {
    std::uint64_t total = 0;
    for (const auto& root : roots)
        if (auto usable = usableRoot(root)) total += folderSizeBytes(*usable);
    return total;
}

std::uint64_t cleanRoots(const std::vector<std::wstring>& roots) {
    std::uint64_t freed = 0;
    for (const auto& root : roots)
        if (auto usable = usableRoot(root)) freed += deleteFolderContents(*usable);
    return freed;
}

std::uint64_t thumbCacheBytes(std::uint64_t* files) {
    std::optional<std::wstring> usable = usableRoot(explorerCacheDir());
    if (!usable) return 0;
    const std::wstring& dir = *usable;
    std::uint64_t total = 0;
    for (const wchar_t* pattern : {L"thumbcache_*.db", L"iconcache_*.db"}) {
        listRealFolder(dir, pattern, [&](const DirEntry& e) {
            if (e.isDir() || e.isReparse()) return true;
            total += e.size;
            if (files) ++*files;
            return true;
        });
    }
    return total;
}

// The files are deleted in the folder the guard checked, never in the one
// its name may lead to by then.
std::uint64_t cleanThumbCache() {
    std::optional<std::wstring> dir = usableRoot(explorerCacheDir());
    if (!dir) return 0;
    return deleteFilesByPattern(*dir, L"iconcache_*.db") + deleteFilesByPattern(*dir, L"thumbcache_*.db");
}

std::uint64_t cleanupCategorySize(std::string_view id) {
    if (id == "bin") return recycleBinBytes();
    if (id == "down") return listOldDownloads().totalBytes;
    if (id == "thumb") return thumbCacheBytes(nullptr);
    return sizeOfRoots(cleanupCategoryRoots(id, currentKnownPlaces()));
}

std::uint64_t cleanupCategoryClean(std::string_view id) {
    if (id == "bin") return emptyRecycleBin();
    if (id == "down") return cleanOldDownloads();
    if (id == "thumb") return cleanThumbCache();
    return cleanRoots(cleanupCategoryRoots(id, currentKnownPlaces()));
}

std::string cleanupSize(const std::string& id) {
    if (id == "down") return oldDownloadsSizeJson(listOldDownloads());
    if (id == "bin") {
        SHQUERYRBINFO info{};
        info.cbSize = sizeof(info);
        if (FAILED(SHQueryRecycleBinW(nullptr, &info))) return dumpOrdered({{"bytes", 0}, {"count", 0}});
        return dumpOrdered({{"bytes", std::max<std::int64_t>(info.i64Size, 0)}, {"count", std::max<std::int64_t>(info.i64NumItems, 0)}});
    }
    std::uint64_t bytes = cleanupCategorySize(id);
    return dumpCompact({{"bytes", bytes}});
}

std::string cleanupRun(const std::string& ids) {
    // Old downloads go to the Recycle Bin: that space is not free until the
    // bin is emptied, so it is told apart from what is gone for good.
    std::uint64_t freed = 0, moved = 0;
    for (const auto& id : cleanupOrder(splitCategoryIds(ids))) {
        if (id == "down")
            moved += cleanupCategoryClean(id);
        else
            freed += cleanupCategoryClean(id);
    }
    return dumpOrdered({{"freedBytes", freed}, {"movedBytes", moved}});
}

}  // namespace tamsel
