#include <windows.h>

#include "app/shell_win.h"
#include "app/ui_files.h"
#include "base/text_win.h"

namespace tamsel {

std::wstring localAppDataDir() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n) + L"\\Tamsel";
    n = GetTempPathW(MAX_PATH, buffer);
    if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n) + L"Tamsel";
    return {};
}

void createFolderTree(const std::wstring& path) {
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
        HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        bool ok = true;
        if (files[i].size > 0)
            ok = WriteFile(h, files[i].data, static_cast<DWORD>(files[i].size), &written, nullptr) &&
                 written == files[i].size;
        CloseHandle(h);
        if (!ok) return false;
    }
    return true;
}

}  // namespace tamsel
