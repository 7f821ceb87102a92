#include <windows.h>
#include <shellapi.h>

#include <objbase.h>

#include <mutex>
#include <thread>

#include "app/shell.h"
#include "app/shell_open.h"
#include "app/shell_win.h"
#include "app/ui_files_win.h"
#include "base/command_runner_win.h"
#include "base/file_io.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "base/text_win.h"
#include "maintenance/cleanup_win.h"

namespace tamsel {
namespace {

void shellOpen(const wchar_t* file, const wchar_t* parameters) {
    // Up to 32 is an error code.
    auto answer = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_SHOWNORMAL));
    if (answer <= 32) logEvent("open", "the shell could not open a file or address", answer);
}

std::mutex& openedLogMutex() {
    static std::mutex m;
    return m;
}

// Kept to its last lines: a run that opens addresses all day must not grow
// the file without end.
void writeDownUrl(const std::string& url) {
    std::wstring folder = localAppDataDir();
    if (folder.empty()) return;
    std::lock_guard lock(openedLogMutex());
    const std::filesystem::path file = std::filesystem::path(folder) / L"opened_urls.txt";
    std::string text;
    if (!readWholeFile(file, text)) text.clear();
    if (!writeFileAtomic(file, appendKeepingLastLines(text, url, kOpenedUrlLines)))
        logEvent("open", "the record of opened addresses could not be written");
}

bool runningOnWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine's shell copies an address into a fixed buffer while it builds the
// browser's command line and overruns it from about 1,000 characters on,
// which ends the process. Its browser takes the address as an argument; the
// address holds no blank or quote, so it stays one argument.
void startWineBrowser(const std::wstring& url) {
    std::wstring line = L"winebrowser.exe " + url;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(systemProgramPath(L"winebrowser.exe").c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &si, &pi)) {
        logEvent("open", "could not start winebrowser.exe", GetLastError());
        return;
    }
    OwnedProcess started(pi);
}

}  // namespace

std::string environmentText(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return "";
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n < value.size() ? n : 0);
    return wideToUtf8(value);
}

std::string browserSetting() { return environmentText(L"TAMSEL_BROWSER"); }

bool openUrlInBrowser(const std::string& url) {
    if (!isOpenableUrl(url)) return false;
    if (browserMode(browserSetting()) == BrowserMode::None) {
        writeDownUrl(url);
        return true;
    }
    std::wstring wide = utf8ToWide(url);
    if (runningOnWine()) {
        startWineBrowser(wide);
        return true;
    }
    // The shell may wait on the browser's answer: never on the caller's thread.
    std::thread([wide] {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        if (SUCCEEDED(hr)) CoUninitialize();
    }).detach();
    return true;
}

// The path was checked to hold no double quote, so it cannot leave its quotes.
void revealInExplorer(const std::string& path) {
    std::wstring parameters = L"/select,\"" + utf8ToWide(path) + L"\"";
    // By its full path: a bare name is looked for in the current folder and
    // the program's own first.
    std::wstring explorer = windowsDirectory();
    if (explorer.empty()) return;
    explorer += L"\\explorer.exe";
    shellOpen(explorer.c_str(), parameters.c_str());
}

void openWindowsUpdate() { shellOpen(L"ms-settings:windowsupdate", nullptr); }

std::string selfExecutablePath() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    return wideToUtf8(std::wstring(buffer, n));
}

}  // namespace tamsel
