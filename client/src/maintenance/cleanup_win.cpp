/*
 * Carries out junk cleanup on Windows. It resolves the known folders and measures and deletes
 * folder contents. It reads the Recycle Bin through the shell's query and its shell folder, then
 * empties it. Old downloads are moved to the bin. cleanupSize and cleanupRun dispatch by category
 * id: "bin", "down" and "thumb" have their own paths, and every other id goes through root lists
 * that usableRoot checks first. A request carrying a token is cleaned only after its contents are
 * listed again and give the same token. The reply keeps bytes moved to the bin apart from bytes
 * freed for good.
 */
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>

#include "base/com_win.h"
#include "base/known_folder_win.h"
#include "base/text.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/parallel_walk.h"
#include "maintenance/walk_win.h"

namespace tamsel {

// A return of 0 means failure, and a return of 260 or more is the size needed, which the buffer
// could not hold. Both give an empty path.
std::wstring windowsDirectory() {
    wchar_t buffer[260] = {};
    UINT n = GetWindowsDirectoryW(buffer, 260);
    return n > 0 && n < 260 ? std::wstring(buffer, n) : std::wstring();
}

KnownPlaces currentKnownPlaces() {
    KnownPlaces p;
    wchar_t temp[261] = {};
    // n counts the characters written without the terminator, and a value of 261 or more means the
    // path did not fit.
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

// The function recurses into subfolders and skips reparse entries, so links are never followed out
// of the tree. freed adds only the listed sizes of files that were actually deleted.
// deleteListedFile gets true here and false in deleteFilesByPattern, matching the header, where
// read-only files are made normal here and stay there.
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

// The current time is read on every call, so the same file can turn old between a size reply and a
// clean.
OldDownloads listOldDownloads() {
    return selectOldDownloads(knownFolderPath(FOLDERID_Downloads), fileTimeNow(), realFolderLister());
}

// A failed query or a negative size gives 0.
std::uint64_t recycleBinBytes() {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof(info);
    if (FAILED(SHQueryRecycleBinW(nullptr, &info))) return 0;
    return info.i64Size > 0 ? static_cast<std::uint64_t>(info.i64Size) : 0;
}

namespace {

// Returns an empty string when either step fails. The text that StrRetToStrW allocates is held in
// a CoTaskString.
std::wstring displayName(IShellFolder* folder, PCUITEMID_CHILD child, SHGDNF how) {
    STRRET name{};
    if (FAILED(folder->GetDisplayNameOf(child, how, &name))) return {};
    CoTaskString text;
    if (FAILED(StrRetToStrW(&name, child, &text.s)) || !text.s) return {};
    return text.s;
}

// The size the bin keeps for an item: its own size column, else the size of
// the file its parsing name is, when that is a file.
std::uint64_t binItemBytes(IShellFolder* folder, PCUITEMID_CHILD child, const std::wstring& parsingName) {
    // The shell's size property, {B725F130-47EF-101A-A5F1-02608C9EEBAC} 12.
    static const PROPERTYKEY kSize = {{0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}}, 12};
    // A negative VT_I8 value becomes 0, and any type other than the three read gives 0. A size of
    // 0 falls through to the file on disk.
    Released<IShellFolder2> details;
    if (SUCCEEDED(folder->QueryInterface(IID_PPV_ARGS(&details.p))) && details.p) {
        VARIANT value;
        VariantInit(&value);
        if (SUCCEEDED(details.p->GetDetailsEx(child, &kSize, &value))) {
            std::uint64_t bytes = value.vt == VT_UI8 ? value.ullVal : value.vt == VT_I8 ? static_cast<std::uint64_t>(std::max<LONGLONG>(value.llVal, 0))
                                  : value.vt == VT_UI4 ? value.ulVal : 0;
            VariantClear(&value);
            if (bytes > 0) return bytes;
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Only a parsing name with a drive letter, such as "C:\...", is checked on disk. A folder, or
    // a name that cannot be read, gives 0.
    if (parsingName.size() > 3 && parsingName[1] == L':' &&
        GetFileAttributesExW(parsingName.c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return 0;
}

}  // namespace

// The totals come from SHQueryRecycleBinW. They are kept even when the shell folder cannot be
// reached, in which case items stays empty.
BinContents recycleBinContents() {
    BinContents bin;
    SHQUERYRBINFO info{};
    info.cbSize = sizeof(info);
    if (SUCCEEDED(SHQueryRecycleBinW(nullptr, &info))) {
        bin.bytes = info.i64Size > 0 ? static_cast<std::uint64_t>(info.i64Size) : 0;
        bin.count = info.i64NumItems > 0 ? static_cast<std::uint64_t>(info.i64NumItems) : 0;
    }
    CallComScope com;
    PIDLIST_ABSOLUTE location = nullptr;
    // location is freed once the bin's folder is bound, whether or not that bind succeeded.
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &location)) || !location) return bin;
    Released<IShellFolder> desktop, folder;
    HRESULT hr = SHGetDesktopFolder(&desktop.p);
    if (SUCCEEDED(hr) && desktop.p) hr = desktop.p->BindToObject(location, nullptr, IID_PPV_ARGS(&folder.p));
    CoTaskMemFree(location);
    if (FAILED(hr) || !folder.p) return bin;
    Released<IEnumIDList> items;
    // S_FALSE can come with no enumerator, so only S_OK counts as success.
    if (folder.p->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, &items.p) != S_OK ||
        !items.p)
        return bin;
    PITEMID_CHILD child = nullptr;
    while (items.p->Next(1, &child, nullptr) == S_OK && child) {
        BinItem item;
        item.id = displayName(folder.p, child, SHGDN_FORPARSING);
        item.name = displayName(folder.p, child, SHGDN_NORMAL);
        item.bytes = binItemBytes(folder.p, child, item.id);
        // Each child ID list is freed as soon as its id, name and size have been read.
        CoTaskMemFree(child);
        child = nullptr;
        if (item.name.empty()) item.name = item.id;
        bin.items.push_back(std::move(item));
    }
    return bin;
}

// The freed bytes reported are the bin's size read before emptying. The result of
// SHEmptyRecycleBinW is not part of the return value.
std::uint64_t emptyRecycleBin() {
    std::uint64_t before = recycleBinBytes();
    SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    return before;
}

namespace {

// A root that exists and that the guard lets be emptied, in its checked form.
std::optional<std::wstring> usableRoot(const std::wstring& root) {
    // A missing root is skipped before the guard runs. The path the guard checked is returned in
    // place of root.
    if (root.empty() || GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    CheckedPath checked = guardFolderToEmpty(root);
    if (!checked.ok()) return std::nullopt;
    return checked.path;
}

// Each old file must pass the guard and be a plain file itself. Its size is read again from disk,
// not taken from the listing. Every file left is moved in a single shellDeleteFiles call, and a
// failed call reports 0.
std::uint64_t cleanOldDownloads(const OldDownloads& old) {
    std::vector<ShellDeleteFile> files;
    const ProtectedPlaces places = currentProtectedPlaces();
    for (const auto& path : old.paths) {
        CheckedPath checked = guardFileForDeletionIn(path, places);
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

// Roots that do not exist or fail the guard add nothing.
std::uint64_t sizeOfRoots(const std::vector<std::wstring>& roots) {
    std::uint64_t total = 0;
    for (const auto& root : roots)
        if (auto usable = usableRoot(root)) total += folderSizeBytes(*usable);
    return total;
}

// The folders named by roots stay. Only their contents are deleted, through the checked path.
std::uint64_t cleanRoots(const std::vector<std::wstring>& roots) {
    std::uint64_t freed = 0;
    for (const auto& root : roots)
        if (auto usable = usableRoot(root)) freed += deleteFolderContents(*usable);
    return freed;
}

// files, when not null, is increased once for each matching file. Folders and reparse points among
// the matches are skipped.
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

// An unknown id has no roots, so its size is 0.
std::uint64_t cleanupCategorySize(std::string_view id) {
    if (id == "bin") return recycleBinBytes();
    if (id == "down") return listOldDownloads().totalBytes;
    if (id == "thumb") return thumbCacheBytes(nullptr);
    return sizeOfRoots(cleanupCategoryRoots(id, currentKnownPlaces()));
}

std::uint64_t cleanupCategoryClean(std::string_view id) {
    if (id == "bin") return emptyRecycleBin();
    if (id == "down") return cleanOldDownloads(listOldDownloads());
    if (id == "thumb") return cleanThumbCache();
    return cleanRoots(cleanupCategoryRoots(id, currentKnownPlaces()));
}

// "down" and "bin" get the full reply with their listed items and token. Every other id gets only
// {"bytes":n}.
std::string cleanupSize(const std::string& id) {
    if (id == "down") return oldDownloadsSizeJson(listOldDownloads());
    if (id == "bin") return binSizeJson(recycleBinContents());
    std::uint64_t bytes = cleanupCategorySize(id);
    return dumpCompact({{"bytes", bytes}});
}

// A request without a token is cleaned with no check. A token on an id other than bin or down is
// not compared.
std::optional<std::uint64_t> cleanRequested(const CategoryRequest& request) {
    if (request.token.empty()) return cleanupCategoryClean(request.id);
    // What the confirmation listed, or nothing: contents that changed since
    // are shown to the user again before they go.
    if (request.id == "bin") {
        if (binContentsToken(recycleBinContents()) != request.token) return std::nullopt;
        return emptyRecycleBin();
    }
    if (request.id == "down") {
        OldDownloads old = listOldDownloads();
        if (oldDownloadsToken(old) != request.token) return std::nullopt;
        return cleanOldDownloads(old);
    }
    return cleanupCategoryClean(request.id);
}

std::string cleanupRun(const std::string& ids) {
    // Old downloads go to the Recycle Bin: that space is not free until the
    // bin is emptied, so it is told apart from what is gone for good.
    std::uint64_t freed = 0, moved = 0;
    nlohmann::ordered_json changed = nlohmann::ordered_json::array();
    // Requests come in cleanupOrder's order, so the bin is emptied before "down" moves files into
    // it.
    for (const auto& request : parseCategoryRequests(ids)) {
        std::optional<std::uint64_t> bytes = cleanRequested(request);
        if (!bytes) {
            // The bare id without its token goes into changed. A changed category adds nothing to
            // either total.
            changed.push_back(request.id);
            continue;
        }
        (request.id == "down" ? moved : freed) += *bytes;
    }
    nlohmann::ordered_json reply = {{"freedBytes", freed}, {"movedBytes", moved}};
    // "changed" is added only when some category held something else. For "bin:t,down", with t
    // matching, freedBytes is the bin's earlier size and movedBytes the bytes of the downloads
    // moved.
    if (!changed.empty()) reply["changed"] = std::move(changed);
    return dumpOrdered(reply);
}

}  // namespace tamsel
