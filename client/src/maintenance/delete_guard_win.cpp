#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>

#include "base/app_data.h"
#include "base/case_fold.h"
#include "base/com_win.h"
#include "base/file_io_win.h"
#include "base/guarded.h"
#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "base/local_data.h"
#include "base/text.h"
#include "base/windows_path.h"
#include "maintenance/delete_guard_win.h"

namespace tamsel {

std::optional<std::wstring> canonicalPath(const std::wstring& raw, bool followLinks) {
    if (raw.empty()) return std::nullopt;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    UniqueHandle h(CreateFileW(raw.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                               nullptr));
    if (!h) return std::nullopt;
    // A form without a drive letter is refused by the checks.
    return finalPathOfHandle(h.get());
}

namespace {

// The name the entry at path has by itself: its folder's final name and its
// own last part. An open that followed a link ends elsewhere.
std::optional<std::wstring> ownFinalName(const std::wstring& path) {
    std::wstring_view trimmed = trimTrailingSeparators(path);
    std::size_t cut = trimmed.find_last_of(L"\\/");
    if (cut == std::wstring_view::npos || cut + 1 >= trimmed.size()) return std::nullopt;
    std::wstring_view leaf = trimmed.substr(cut + 1);
    if (leaf == L"." || leaf == L"..") return std::nullopt;
    std::optional<std::wstring> folder = canonicalPath(std::wstring(trimmed.substr(0, cut + 1)), true);
    if (!folder) return std::nullopt;
    return joinPath(*folder, leaf);
}

// The entry at path opened without following a link, its attributes read;
// empty when the open did not reach the entry itself (Wine follows a Linux
// link whatever the flags say).
UniqueHandle openItself(const std::wstring& path, DWORD access, FILE_BASIC_INFO& attributes) {
    std::optional<std::wstring> own = ownFinalName(path);
    if (!own) return {};
    UniqueHandle h(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return {};
    attributes = {};
    if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &attributes, sizeof attributes)) return {};
    std::optional<std::wstring> name = finalPathOfHandle(h.get());
    if (!name || !equalsNoCase(*name, *own)) return {};
    return h;
}

bool isLink(const FILE_BASIC_INFO& a) { return (a.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool isRealFolder(const FILE_BASIC_INFO& a) { return !isLink(a) && (a.FileAttributes & FILE_ATTRIBUTE_DIRECTORY); }

bool markForDeletion(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

}  // namespace

EntryItself entryItself(const std::wstring& path) {
    FILE_BASIC_INFO attributes{};
    UniqueHandle h = openItself(path, 0, attributes);
    if (!h) return EntryItself::notItself;
    if (isLink(attributes)) return EntryItself::link;
    return isRealFolder(attributes) ? EntryItself::folder : EntryItself::file;
}

bool deleteEntryItself(const std::wstring& path) {
    FILE_BASIC_INFO attributes{};
    UniqueHandle h = openItself(path, DELETE | FILE_WRITE_ATTRIBUTES, attributes);
    if (!h || isRealFolder(attributes)) return false;
    if (attributes.FileAttributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = attributes.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic)) return false;
    }
    return markForDeletion(h.get());
}

bool removeEmptyFolderItself(const std::wstring& path) {
    FILE_BASIC_INFO attributes{};
    UniqueHandle h = openItself(path, DELETE, attributes);
    // A folder that still holds something refuses the disposition.
    return h && isRealFolder(attributes) && markForDeletion(h.get());
}

bool deleteListedFile(const std::wstring& path, bool clearReadOnly) {
    UniqueHandle owned(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!owned) return false;
    HANDLE h = owned.get();
    // The attributes alone: GetFileInformationByHandle also asks the volume
    // for its serial number, a round trip to the mount manager under Wine for
    // every file deleted, and one such request was seen never to be answered
    // on a busy machine, holding the deletion for good.
    FILE_BASIC_INFO attributes{};
    bool ok = GetFileInformationByHandleEx(h, FileBasicInfo, &attributes, sizeof attributes) &&
              !(attributes.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    // Where links are not reparse points (Wine), the open followed the link:
    // the name then differs from the listed one.
    std::optional<std::wstring> name = ok ? finalPathOfHandle(h) : std::nullopt;
    ok = name && equalsNoCase(*name, path);
    if (ok && (attributes.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = attributes.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ok = clearReadOnly && SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ok = ok && SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    // The file goes when its last handle closes.
    owned.reset();
    return ok;
}

namespace {

std::wstring canonicalOrAsIs(const std::wstring& path) {
    if (path.empty()) return path;
    auto resolved = canonicalPath(path, true);
    return resolved ? *resolved : path;
}

// The ids of every known folder that belongs to the user, asked of the
// folder manager once: which folders exist is fixed for the process, where
// they are is not (a redirection moves them while the program runs).
const std::vector<KNOWNFOLDERID>& perUserKnownFolderIds() {
    static const std::vector<KNOWNFOLDERID> ids = [] {
        std::vector<KNOWNFOLDERID> out;
        CallComScope com;
        Released<IKnownFolderManager> manager;
        if (FAILED(CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&manager.p))))
            return out;
        KNOWNFOLDERID* all = nullptr;
        UINT count = 0;
        if (FAILED(manager.p->GetFolderIds(&all, &count)) || !all) return out;
        for (UINT i = 0; i < count; ++i) {
            Released<IKnownFolder> folder;
            KF_CATEGORY category{};
            if (SUCCEEDED(manager.p->GetFolder(all[i], &folder.p)) && folder.p &&
                SUCCEEDED(folder.p->GetCategory(&category)) && category == KF_CATEGORY_PERUSER)
                out.push_back(all[i]);
        }
        CoTaskMemFree(all);
        return out;
    }();
    return ids;
}

// Every known folder of the user's own, where it is now: Documents on
// another drive is found there, and none is missed (Contacts, Favorites,
// Links, Saved Games, the application-data folders...). The folders named by
// hand stand when the folder manager cannot be asked.
std::vector<std::wstring> profileKnownFolders() {
    std::vector<std::wstring> out;
    for (REFKNOWNFOLDERID id :
         {FOLDERID_Documents, FOLDERID_Pictures, FOLDERID_Music, FOLDERID_Videos, FOLDERID_Desktop, FOLDERID_Downloads,
          FOLDERID_Favorites, FOLDERID_Contacts, FOLDERID_Links, FOLDERID_SavedGames, FOLDERID_LocalAppData,
          FOLDERID_LocalAppDataLow, FOLDERID_RoamingAppData, FOLDERID_StartMenu, FOLDERID_Programs, FOLDERID_Startup,
          FOLDERID_Templates, FOLDERID_SendTo, FOLDERID_Recent})
        out.push_back(knownFolderPath(id));
    for (const KNOWNFOLDERID& id : perUserKnownFolderIds()) out.push_back(knownFolderPath(id));
    // Many ids name the same folder: each is resolved once.
    std::vector<std::wstring> unique;
    for (auto& path : out) {
        bool seen = path.empty();
        for (const auto& kept : unique) seen = seen || samePath(kept, path);
        if (!seen) unique.push_back(std::move(path));
    }
    return unique;
}

// When the user's shell folders were last changed: a redirection writes
// there. None when the key cannot be read.
std::optional<FILETIME> userShellFoldersStamp() {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0,
                      KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    FILETIME written{};
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &written) != ERROR_SUCCESS)
        return std::nullopt;
    return written;
}

struct KnownFolderPlaces {
    bool filled = false;
    FILETIME stamp{};
    std::vector<std::wstring> paths;
};

// The user's known folders as named and as resolved: a folder that is a link
// (Wine's into the Linux home) is listed by its own name and resolves
// elsewhere. Looking them all up costs a hundred calls, so the list is kept
// until the user's shell folders change.
std::vector<std::wstring> profileKnownFolderPlaces() {
    static Guarded<KnownFolderPlaces> kept;
    const std::optional<FILETIME> stamp = userShellFoldersStamp();
    auto same = [&](const KnownFolderPlaces& k) {
        return stamp && k.filled && CompareFileTime(&k.stamp, &*stamp) == 0;
    };
    if (auto paths = kept.with([&](const KnownFolderPlaces& k) {
            return same(k) ? std::optional(k.paths) : std::nullopt;
        }))
        return *paths;
    std::vector<std::wstring> paths;
    for (const auto& folder : profileKnownFolders()) {
        paths.push_back(folder);
        const std::wstring resolved = canonicalOrAsIs(folder);
        if (resolved != folder) paths.push_back(resolved);
    }
    if (stamp)
        kept.with([&](KnownFolderPlaces& k) {
            k.filled = true;
            k.stamp = *stamp;
            k.paths = paths;
        });
    return paths;
}

}  // namespace

std::vector<std::wstring> ownDataFolders() {
    std::vector<std::wstring> out;
    const std::wstring local = knownFolderPath(FOLDERID_LocalAppData);
    if (!local.empty()) out.push_back(joinPath(local, L"Tamsel"));
    out.push_back(platformAppDataFolder().wstring());
    out.push_back(platformLocalDataFolder().wstring());
    std::vector<std::wstring> named;
    for (const auto& folder : out) {
        if (folder.empty()) continue;
        named.push_back(folder);
        const std::wstring resolved = canonicalOrAsIs(folder);
        if (resolved != folder) named.push_back(resolved);
    }
    return named;
}

ProtectedPlaces currentProtectedPlaces() {
    ProtectedPlaces places;
    auto canonical = [](REFKNOWNFOLDERID id) { return canonicalOrAsIs(knownFolderPath(id)); };
    for (REFKNOWNFOLDERID id : {FOLDERID_System, FOLDERID_SystemX86, FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86,
                                FOLDERID_ProgramFilesX64})
        places.trees.push_back(canonical(id));
    for (REFKNOWNFOLDERID id : {FOLDERID_Windows, FOLDERID_ProgramData, FOLDERID_UserProfiles, FOLDERID_Profile,
                                FOLDERID_Public})
        places.places.push_back(canonical(id));
    places.profileParents.push_back(canonical(FOLDERID_UserProfiles));
    for (REFKNOWNFOLDERID id : {FOLDERID_Documents, FOLDERID_Pictures, FOLDERID_Music, FOLDERID_Videos,
                                FOLDERID_Desktop, FOLDERID_Downloads})
        places.userFolders.push_back(canonical(id));
    // Every program keeps its settings in the application-data folders: they
    // and their parent go only file by file, as a program's own folder in
    // them may.
    for (auto& folder : profileKnownFolderPlaces()) places.places.push_back(std::move(folder));
    for (REFKNOWNFOLDERID id : {FOLDERID_LocalAppData, FOLDERID_RoamingAppData}) {
        const std::wstring folder = canonical(id);
        std::wstring_view parent = parentOf(folder);
        if (!parent.empty()) places.places.emplace_back(parent);
    }
    // This program's own folders hold the user's settings, history and
    // journal: kept as the user's own folders are.
    for (const auto& folder : ownDataFolders()) {
        places.places.push_back(folder);
        places.userFolders.push_back(folder);
    }
    return places;
}

CheckedPath guardFileForDeletionIn(const std::wstring& raw, const ProtectedPlaces& places) {
    return checkFileForDeletion(raw, places, [](const std::wstring& p) { return canonicalPath(p, false); });
}

CheckedPath guardFolderToEmptyIn(const std::wstring& raw, const ProtectedPlaces& places) {
    return checkFolderToEmpty(raw, places, [](const std::wstring& p) { return canonicalPath(p, true); });
}

CheckedPath guardFileForDeletion(const std::wstring& raw) { return guardFileForDeletionIn(raw, currentProtectedPlaces()); }

CheckedPath guardFolderToEmpty(const std::wstring& raw) { return guardFolderToEmptyIn(raw, currentProtectedPlaces()); }

bool isDeletablePath(const std::wstring& path) { return guardFileForDeletion(path).ok(); }

namespace {

bool readDword(HKEY key, const wchar_t* name, DWORD& value) {
    DWORD size = sizeof(value), type = 0;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

}  // namespace

bool recycleBinKeeps(const std::wstring& canonicalFile, std::uint64_t bytes) {
    if (canonicalFile.size() < 3 || canonicalFile[1] != L':') return false;
    std::wstring root = canonicalFile.substr(0, 2) + L"\\";
    // No bin on the volume (a removable or network drive): the shell would
    // delete for good.
    SHQUERYRBINFO info{};
    info.cbSize = sizeof(info);
    if (FAILED(SHQueryRecycleBinW(root.c_str(), &info))) return false;
    UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED) return false;
    // The bin's own settings for this volume, when the shell keeps them.
    DWORD nuke = 0, maxMegabytes = 0;
    bool haveMax = false;
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket", 0,
                      KEY_READ, key.put()) == ERROR_SUCCESS)
        readDword(key.get(), L"NukeOnDelete", nuke);
    wchar_t volume[64] = {};
    if (GetVolumeNameForVolumeMountPointW(root.c_str(), volume, 64)) {
        std::wstring name = volume;  // \\?\Volume{GUID}\ -> {GUID}
        std::size_t open = name.find(L'{'), close = name.find(L'}');
        if (open != std::wstring::npos && close != std::wstring::npos) {
            std::wstring sub = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" +
                               name.substr(open, close - open + 1);
            if (RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
                readDword(key.get(), L"NukeOnDelete", nuke);
                haveMax = readDword(key.get(), L"MaxCapacity", maxMegabytes);
            }
        }
    }
    if (nuke) return false;
    std::uint64_t limit = static_cast<std::uint64_t>(maxMegabytes) << 20;
    if (!haveMax) {
        // Unknown size: assume the smallest usual default, 5 % of the volume.
        ULARGE_INTEGER total{};
        if (!GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, nullptr)) return false;
        limit = total.QuadPart / 20;
    }
    return bytes <= limit;
}

ShellDeleteResult shellDeleteFiles(const std::vector<ShellDeleteFile>& files, bool toRecycleBin) {
    ShellDeleteResult result;
    std::wstring source;
    std::uint64_t bytes = 0;
    std::uint32_t count = 0;
    for (const auto& f : files) {
        // The shell expands wildcards and would read a NUL as the list's end.
        if (f.path.empty() || f.path.find_first_of(std::wstring(L"*?\0", 3)) != std::wstring::npos) continue;
        source += f.path;
        source += L'\0';
        bytes += f.bytes;
        ++count;
    }
    if (count == 0) return result;
    source += L'\0';
    SHFILEOPSTRUCTW op{};
    op.hwnd = nullptr;
    op.wFunc = FO_DELETE;
    op.pFrom = source.c_str();
    op.pTo = nullptr;
    op.fFlags = static_cast<FILEOP_FLAGS>(toRecycleBin ? 0x454 : 0x414);
    if (SHFileOperationW(&op) == 0 && !op.fAnyOperationsAborted) {
        result.ok = true;
        result.count = count;
        result.bytes = bytes;
    }
    return result;
}

}  // namespace tamsel
