/*
 * Writes the embedded interface files into a folder on disk. writeUiFiles creates the target
 * folder and each file's own subfolder through createFolderTree, then overwrites each file in
 * turn.
 */
#include <windows.h>

#include "app/shell_win.h"
#include "app/ui_files.h"
#include "base/handles_win.h"
#include "base/local_data.h"
#include "base/log.h"
#include "base/text_win.h"

namespace tamsel {

std::wstring localAppDataDir() { return platformLocalDataFolder().wstring(); }

void createFolderTree(const std::wstring& path) {
    // Separators at index 3 or below are skipped, so a drive root is never created: for C:\a\b,
    // index 2 is passed over, index 4 creates C:\a, and the final call creates C:\a\b.
    for (std::size_t p = path.find(L'\\'); p != std::wstring::npos; p = path.find(L'\\', p + 1))
        if (p > 3) CreateDirectoryW(path.substr(0, p).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}

bool writeUiFiles(const std::wstring& folder) {
    if (folder.empty()) return false;
    createFolderTree(folder);
    std::size_t count = 0;
    const EmbeddedFile* files = embeddedUiFiles(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::wstring full = folder + L"\\" + utf8ToWide(files[i].name);
        for (wchar_t& c : full)
            if (c == L'/') c = L'\\';
        createFolderTree(full.substr(0, full.rfind(L'\\')));
        UniqueHandle h(CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
        if (!h) {
            logEvent("interface files", "could not create an interface file", GetLastError());
            return false;
        }
        DWORD written = 0;
        bool ok = true;
        // An empty file is created and closed without any write call.
        if (files[i].size > 0)
            ok = WriteFile(h.get(), files[i].data, static_cast<DWORD>(files[i].size), &written, nullptr) &&
                 written == files[i].size;
        // A failed close counts as a failure too, so the file is reported as not written whole.
        if (!h.close() || !ok) {
            logEvent("interface files", "could not write an interface file whole", GetLastError());
            return false;
        }
    }
    return true;
}

}  // namespace tamsel
