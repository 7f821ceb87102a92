/*
 * Finds the Windows data folder as the roaming known folder plus "Tamsel", with a wide-string path
 * helper that also creates that folder.
 */
#include <windows.h>
#include <shlobj.h>

#include "base/app_data.h"
#include "base/app_data_win.h"
#include "base/known_folder_win.h"

namespace tamsel {

std::filesystem::path platformAppDataFolder() {
    std::wstring roaming = knownFolderPath(FOLDERID_RoamingAppData);
    if (roaming.empty()) return {};
    return std::filesystem::path(roaming + L"\\Tamsel");
}

std::wstring appDataDir(const std::wstring& fileName) {
    std::filesystem::path folder = platformAppDataFolder();
    if (folder.empty()) return {};
    // The result is not checked: the path is returned even when the folder already existed or
    // could not be made.
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder.wstring() + L"\\" + fileName;
}

}  // namespace tamsel
