#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>

#include "base/case_fold.h"
#include "base/file_io_win.h"
#include "base/handles_win.h"
#include "base/known_folder_win.h"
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

ProtectedPlaces currentProtectedPlaces() {
    ProtectedPlaces places;
    auto canonical = [](REFKNOWNFOLDERID id) {
        std::wstring path = knownFolderPath(id);
        if (path.empty()) return path;
        auto resolved = canonicalPath(path, true);
        return resolved ? *resolved : path;
    };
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
    return places;
}

CheckedPath guardFileForDeletion(const std::wstring& raw) {
    return checkFileForDeletion(raw, currentProtectedPlaces(),
                                [](const std::wstring& p) { return canonicalPath(p, false); });
}

CheckedPath guardFolderToEmpty(const std::wstring& raw) {
    return checkFolderToEmpty(raw, currentProtectedPlaces(),
                              [](const std::wstring& p) { return canonicalPath(p, true); });
}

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
