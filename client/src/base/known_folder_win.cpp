/*
 * Asks the shell for a known folder's path and copies it out before freeing the shell's buffer.
 */
#include <windows.h>
#include <shlobj.h>

#include "base/known_folder_win.h"

namespace tamsel {

std::wstring knownFolderPath(REFKNOWNFOLDERID folderId) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(folderId, 0, nullptr, &path);
    std::wstring out = SUCCEEDED(hr) && path ? std::wstring(path) : std::wstring();
    // Freed whenever the shell set a buffer, success or not.
    if (path) CoTaskMemFree(path);
    return out;
}

}  // namespace tamsel
