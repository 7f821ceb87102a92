#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>

#include "base/known_folder_win.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/walk.h"

namespace tamsel {

std::optional<std::wstring> canonicalPath(const std::wstring& raw, bool followLinks) {
    if (raw.empty()) return std::nullopt;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(raw.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buffer(512, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (n >= buffer.size()) {
        buffer.assign(n + 1, L'\0');
        n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (n == 0 || n >= buffer.size()) return std::nullopt;
    buffer.resize(n);
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buffer.substr(8);
    if (buffer.rfind(L"\\\\?\\", 0) == 0 && buffer.size() >= 6 && buffer[5] == L':') return buffer.substr(4);
    return buffer;  // a form without a drive letter: refused by the checks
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
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        readDword(key, L"NukeOnDelete", nuke);
        RegCloseKey(key);
    }
    wchar_t volume[64] = {};
    if (GetVolumeNameForVolumeMountPointW(root.c_str(), volume, 64)) {
        std::wstring name = volume;  // \\?\Volume{GUID}\ -> {GUID}
        std::size_t open = name.find(L'{'), close = name.find(L'}');
        if (open != std::wstring::npos && close != std::wstring::npos) {
            std::wstring sub = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" +
                               name.substr(open, close - open + 1);
            if (RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
                readDword(key, L"NukeOnDelete", nuke);
                haveMax = readDword(key, L"MaxCapacity", maxMegabytes);
                RegCloseKey(key);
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
