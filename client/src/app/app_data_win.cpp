/*
 * Finds the roaming application data folder through the shell and appends the program's subfolder,
 * returning an empty path when the shell gives none.
 */
#include <windows.h>
#include <shlobj.h>

#include "app/app_data.h"
#include "app/app_data_win.h"

namespace tamsel {

std::filesystem::path platformAppDataFolder() {
    PWSTR folder = nullptr;
    // The shell may return an allocated string even on failure, so it is freed before returning.
    if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)) || !folder) {
        if (folder) CoTaskMemFree(folder);
        return {};
    }
    std::filesystem::path path = std::wstring(folder) + L"\\Tamsel";
    CoTaskMemFree(folder);
    return path;
}

std::wstring appDataDir(const std::wstring& fileName) {
    std::filesystem::path folder = platformAppDataFolder();
    if (folder.empty()) return L"";
    // Only the last folder level is created, and an already existing folder is fine.
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder.wstring() + L"\\" + fileName;
}

}  // namespace tamsel
