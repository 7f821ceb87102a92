#include <windows.h>
#include <shellapi.h>

#include "app/shell_open.h"
#include "base/text_win.h"

namespace tamsel {
namespace {

void shellOpen(const wchar_t* file, const wchar_t* parameters) {
    ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_SHOWNORMAL);
}

}  // namespace

void openUrlInBrowser(const std::string& url) { shellOpen(utf8ToWide(url).c_str(), nullptr); }

// The path was checked to hold no double quote, so it cannot leave its quotes.
void revealInExplorer(const std::string& path) {
    std::wstring parameters = L"/select,\"" + utf8ToWide(path) + L"\"";
    shellOpen(L"explorer.exe", parameters.c_str());
}

void openWindowsUpdate() { shellOpen(L"ms-settings:windowsupdate", nullptr); }

std::string selfExecutablePath() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    return wideToUtf8(std::wstring(buffer, n));
}

}  // namespace tamsel
