#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/bridge.h"
#include "app/shell.h"
#include "app/shell_open.h"
#include "app/shell_win.h"
#include "app/ui_files.h"
#include "app/ui_host.h"
#include "base/command_line.h"
#include "base/file_io.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "base/shutdown.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/delete_guard_win.h"

namespace tamsel {
namespace {

constexpr UINT kTrayFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr UINT_PTR kPageGoneTimer = 1;
// A reload closes the page's socket for a moment; only a socket that stays
// closed this long means the user closed the interface window.
constexpr UINT kPageGoneDelayMs = 2000;
// After the interface window was asked for, give the browser this long to
// connect before another "Open" starts a second one.
constexpr ULONGLONG kOpeningGraceMs = 15000;

struct ShellState {
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> trayAdded{false};
    bool trayHintShown = false;
    bool startedHidden = false;
    NOTIFYICONDATAW tray{};
    // The interface window (main thread only).
    bool hostRunning = false;
    bool interfaceOpen = false;
    ULONGLONG openedAt = 0;
    DWORD browserProcessId = 0;
    std::string startUrl;
    std::wstring localFolder;
    // Runs the steps of quitting while the session's end is handled.
    std::function<void()> sessionEnd;
    // Set once the shell answered the icon's removal; empty before it was asked.
    std::shared_ptr<UniqueHandle> trayRemoved;
    std::chrono::steady_clock::time_point trayRemovalAsked;
};

ShellState& shell() {
    static ShellState s;
    return s;
}

void copyCut(wchar_t* into, std::size_t capacity, const std::wstring& text) {
    std::u16string cut = cutToCapacity(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()),
                                       capacity);
    std::copy(cut.begin(), cut.end(), reinterpret_cast<char16_t*>(into));
    into[cut.size()] = L'\0';
}

void showBalloon(const std::wstring& title, const std::wstring& text) {
    ShellState& s = shell();
    if (!s.trayAdded) return;
    s.tray.uFlags = NIF_INFO;
    copyCut(s.tray.szInfoTitle, ARRAYSIZE(s.tray.szInfoTitle), title);
    copyCut(s.tray.szInfo, ARRAYSIZE(s.tray.szInfo), text);
    s.tray.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &s.tray);
    s.tray.uFlags = kTrayFlags;
}

bool launchCommandLine(std::wstring commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // Not the line itself: it carries the start address and its key.
        logEvent("shell", "could not start the browser", GetLastError());
        return false;
    }
    // Wine starts a Linux program (the browser setting of runs on Linux)
    // without a Windows process, reports success, and leaves stale stack
    // values in the handle fields; closing those would close handles of our
    // own, such as the interface host's socket. Only handles that name the
    // started process and thread are ours to close.
    bool ownProcess = pi.dwProcessId != 0 && pi.dwProcessId != GetCurrentProcessId() &&
                      GetProcessId(pi.hProcess) == pi.dwProcessId;
    bool ownThread = ownProcess && GetThreadId(pi.hThread) == pi.dwThreadId &&
                     GetProcessIdOfThread(pi.hThread) == pi.dwProcessId;
    shell().browserProcessId = ownProcess ? pi.dwProcessId : 0;
    OwnedProcess started;
    if (ownProcess) started.process.reset(pi.hProcess);
    if (ownThread) started.thread.reset(pi.hThread);
    return true;
}

std::wstring registryAppPath(HKEY root, const wchar_t* exe) {
    std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
    wchar_t buffer[MAX_PATH];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return buffer;
}

// Edge as an app window with the program's own profile folder, placed where
// the main window is.
bool launchEdgeApp() {
    ShellState& s = shell();
    std::wstring edge = registryAppPath(HKEY_LOCAL_MACHINE, L"msedge.exe");
    if (edge.empty()) edge = registryAppPath(HKEY_CURRENT_USER, L"msedge.exe");
    if (edge.empty() || GetFileAttributesW(edge.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    std::string line = quoteWindowsArgument(wideToUtf8(edge)) + " --app=" + quoteWindowsArgument(s.startUrl);
    if (!s.localFolder.empty())
        line += " --user-data-dir=" + quoteWindowsArgument(wideToUtf8(s.localFolder + L"\\WebView2"));
    line += " --window-size=" + std::to_string(kMainWindowWidth) + "," + std::to_string(kMainWindowHeight);
    RECT r{};
    if (GetWindowRect(s.window, &r))
        line += " --window-position=" + std::to_string(r.left) + "," + std::to_string(r.top);
    line += " --no-first-run --no-default-browser-check --disable-gpu-compositing";
    return launchCommandLine(utf8ToWide(line));
}

void openInterfaceWindow() {
    ShellState& s = shell();
    if (!s.hostRunning) return;
    s.interfaceOpen = true;
    s.openedAt = GetTickCount64();
    std::string setting = browserSetting();
    switch (browserMode(setting)) {
        case BrowserMode::None:
            if (!s.localFolder.empty())
                writeFileAtomic(std::filesystem::path(s.localFolder + L"\\start_url.txt"), s.startUrl);
            return;
        case BrowserMode::Command:
            launchCommandLine(utf8ToWide(browserCommandLine(setting, s.startUrl)));
            return;
        case BrowserMode::System:
            if (!launchEdgeApp()) {
                auto answer = reinterpret_cast<INT_PTR>(
                    ShellExecuteW(nullptr, L"open", utf8ToWide(s.startUrl).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
                if (answer <= 32) logEvent("shell", "the default browser could not be started", answer);
            }
            return;
    }
}

BOOL CALLBACK raiseWindowOfProcess(HWND window, LPARAM processId) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != static_cast<DWORD>(processId) || !IsWindowVisible(window) || GetWindow(window, GW_OWNER))
        return TRUE;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return FALSE;
}

void doShowMainWindow() {
    ShellState& s = shell();
    if (uiHostPageConnected()) {
        if (s.browserProcessId) EnumWindows(raiseWindowOfProcess, static_cast<LPARAM>(s.browserProcessId));
        uiHostSend(R"({"__tqhost":"focus"})");
        s.interfaceOpen = true;
        return;
    }
    if (s.interfaceOpen && GetTickCount64() - s.openedAt < kOpeningGraceMs) return;
    openInterfaceWindow();
}

void doHideMainWindow() {
    ShellState& s = shell();
    s.interfaceOpen = false;
    if (uiHostPageConnected()) uiHostSend(R"({"__tqhost":"close"})");
}

void showTrayMenu(HWND window) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, kCmdOpen, L"Open Tamsel");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kCmdQuit, L"Quit Tamsel");
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(window);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    DestroyMenu(menu);
}

// Links of the page that leave the interface go where the page's "openURL"
// sends an address.
void openExternalUrl(const std::string& url) { openUrlInBrowser(url); }

}  // namespace

HWND mainWindow() { return shell().window; }

HICON loadAppIcon(HINSTANCE instance) {
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

bool registerMainWindowClass(HINSTANCE instance, HICON icon) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = mainWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = L"TamselWindow";
    HICON classIcon = icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
    wc.hIcon = classIcon;
    wc.hIconSm = classIcon;
    return RegisterClassExW(&wc) != 0;
}

HWND createMainWindow(HINSTANCE instance) {
    WindowOrigin at = centredWindowOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    HWND window = CreateWindowExW(0, L"TamselWindow", L"Tamsel", WS_OVERLAPPEDWINDOW, at.left.value_or(CW_USEDEFAULT),
                                  at.top.value_or(CW_USEDEFAULT), kMainWindowWidth, kMainWindowHeight, nullptr,
                                  nullptr, instance, nullptr);
    shell().window = window;
    return window;
}

bool addTrayIcon(HWND window, HICON icon) {
    ShellState& s = shell();
    s.tray = NOTIFYICONDATAW{};
    s.tray.cbSize = sizeof(NOTIFYICONDATAW);
    s.tray.hWnd = window;
    s.tray.uID = kTrayIconId;
    s.tray.uFlags = kTrayFlags;
    s.tray.uCallbackMessage = kMsgTray;
    s.tray.hIcon = icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
    copyCut(s.tray.szTip, 128, L"Tamsel");
    s.trayAdded = Shell_NotifyIconW(NIM_ADD, &s.tray) != FALSE;
    return s.trayAdded;
}

void startHidden() {
    shell().trayHintShown = true;
    shell().startedHidden = true;
}

void installBridgeSink() {
    // Straight from the worker to the host: a reply waits for no window
    // message in between.
    BridgeSink sink;
    sink.reply = [](double id, const std::string& result) { return uiHostReply(bridgeReplyJson(id, result)); };
    sink.event = [](const std::string& json) { return uiHostSend(json); };
    setBridgeSink(std::move(sink));
}

bool startInterface(const std::wstring& uiFolder, const std::wstring& localFolder) {
    ShellState& s = shell();
    s.localFolder = localFolder;
    UiHostConfig config;
    config.folder = std::filesystem::path(uiFolder);
    config.hostScript = uiHostScriptText();
    config.onMessage = [](std::string json) { return bridgeReceiveWebMessage(json); };
    config.onOpenExternal = [](std::string url) { openExternalUrl(url); };
    config.onPageConnection = [](bool connected) {
        // Whatever an earlier page still had queued has nobody to answer.
        bridgePageChanged();
        if (HWND w = mainWindow()) PostMessageW(w, kMsgPageSocket, connected ? 1 : 0, 0);
    };
    // Lowered by tests that stop reading, so the bound is met after a few replies.
    config.maxQueuedBytes = queueBoundFromSetting(environmentText(L"TAMSEL_PAGE_QUEUE_BYTES"), config.maxQueuedBytes);
    UiHostRun run = startUiHost(std::move(config));
    if (!run.ok) return false;
    s.startUrl = run.identity.startUrl();
    s.hostRunning = true;
    // Started hidden (--tray): the interface window waits for "Open Tamsel".
    if (!s.startedHidden) openInterfaceWindow();
    return true;
}

void showMainWindow() {
    HWND w = mainWindow();
    if (!w) return;
    // The interface window's state belongs to the main thread.
    if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) doShowMainWindow();
    else PostMessageW(w, WM_COMMAND, kCmdOpen, 0);
}

void postQuitCommand() {
    if (HWND w = mainWindow()) PostMessageW(w, WM_COMMAND, kCmdQuit, 0);
}

void trayNotify(const std::string& title, const std::string& text) {
    HWND w = mainWindow();
    if (!shell().trayAdded || !w) return;
    auto* balloon = new Balloon{utf8ToWide(title), utf8ToWide(text)};
    if (!PostMessageW(w, kMsgBalloon, 0, reinterpret_cast<LPARAM>(balloon))) delete balloon;
}

void setSessionEndHandler(std::function<void()> quitNow) { shell().sessionEnd = std::move(quitNow); }

void showErrorBox(const wchar_t* text) { MessageBoxW(mainWindow(), text, L"Tamsel", MB_OK | MB_ICONERROR); }

bool trayIconRemoved() {
    const std::shared_ptr<UniqueHandle> removed = shell().trayRemoved;
    if (!removed || !*removed) return true;
    const auto deadline = shell().trayRemovalAsked + kTrayAnswerWait;
    const auto now = std::chrono::steady_clock::now();
    const DWORD left =
        now >= deadline ? 0 : static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    return WaitForSingleObject(removed->get(), left) == WAIT_OBJECT_0;
}

namespace {

// Asks the shell to take the icon out, from a thread of its own (see
// trayIconRemoved). The thread holds its own copy of what it sends and of the
// event it sets, so the process may end while it still waits for the shell.
void removeTrayIcon(const NOTIFYICONDATAW& tray) {
    auto removed = std::make_shared<UniqueHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    shell().trayRemoved = removed;
    shell().trayRemovalAsked = std::chrono::steady_clock::now();
    NOTIFYICONDATAW asked = tray;
    asked.uFlags = 0;
    try {
        std::thread([asked, removed]() mutable {
            Shell_NotifyIconW(NIM_DELETE, &asked);
            if (*removed) SetEvent(removed->get());
        }).detach();
        return;
    } catch (...) {
        logCaught("window", "no thread to take the tray icon out; the window's thread does it");
    }
    Shell_NotifyIconW(NIM_DELETE, &asked);
    if (*removed) SetEvent(removed->get());
}

// What the main window's end undoes, before the loop is told to end.
void letGoOfMainWindow(HWND window) {
    ShellState& s = shell();
    if (s.trayAdded) {
        removeTrayIcon(s.tray);
        s.trayAdded = false;
    }
    KillTimer(window, kPageGoneTimer);
    // Replies that finish from now on have no page to go to.
    setBridgeSink({});
    if (uiHostPageConnected()) uiHostSend(R"({"__tqhost":"close"})");
    stopUiHost();
    s.hostRunning = false;
    if (!s.localFolder.empty()) deleteEntryItself(s.localFolder + L"\\start_url.txt");
}

LRESULT handleMainMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ShellState& s = shell();
    switch (message) {
        case kMsgTray:
            switch (LOWORD(lParam)) {
                case WM_LBUTTONUP:
                case WM_LBUTTONDBLCLK:
                    doShowMainWindow();
                    return 0;
                case WM_RBUTTONUP:
                    showTrayMenu(window);
                    return 0;
                default:
                    return 0;
            }
        case kMsgBalloon: {
            // Owned from here on, whatever showing it does.
            std::unique_ptr<Balloon> balloon(reinterpret_cast<Balloon*>(lParam));
            if (balloon) showBalloon(balloon->title, balloon->text);
            return 0;
        }
        case kMsgPageSocket:
            if (wParam) {
                KillTimer(window, kPageGoneTimer);
                s.interfaceOpen = true;
            } else {
                SetTimer(window, kPageGoneTimer, kPageGoneDelayMs, nullptr);
            }
            return 0;
        case WM_TIMER:
            if (wParam != kPageGoneTimer) break;
            KillTimer(window, kPageGoneTimer);
            // The user closed the interface window: the same as closing the
            // main window.
            if (s.interfaceOpen && !uiHostPageConnected()) SendMessageW(window, WM_CLOSE, 0, 0);
            return 0;
        case WM_CLOSE:
            if (s.trayAdded) {
                doHideMainWindow();
                ShowWindow(window, SW_HIDE);
                if (!s.trayHintShown) {
                    s.trayHintShown = true;
                    showBalloon(L"Tamsel is still running",
                                L"Tamsel AI stays active here in the tray. Right-click this icon to open or quit.");
                }
                return 0;
            }
            logEvent("quit", "the main window was closed");
            DestroyWindow(window);
            return 0;
        case WM_QUERYENDSESSION:
            // Nothing to save first: the settings and the history are written
            // as they change. The program lets the session end.
            return TRUE;
        case WM_ENDSESSION:
            // The session ends (wParam false: the end was called off). The
            // system may end the process as soon as this is answered, so the
            // program quits here, as the tray's Quit does, and its threads
            // are stopped before the answer.
            if (!wParam) return 0;
            logEvent("quit", (lParam & ENDSESSION_LOGOFF) ? "the session is ending (the user signs out)"
                                                           : "the session is ending");
            DestroyWindow(window);
            if (s.sessionEnd) s.sessionEnd();
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == kCmdOpen) {
                doShowMainWindow();
                return 0;
            }
            if (LOWORD(wParam) == kCmdQuit) {
                logEvent("quit", "Quit Tamsel was chosen");
                DestroyWindow(window);
                return 0;
            }
            break;
        case WM_DESTROY:
            // The loop must end even when letting go of the window throws:
            // otherwise the program runs on with no window, no icon and no
            // way to quit it. Walks and waits of the running command end
            // early from now on.
            requestShutdown();
            try {
                letGoOfMainWindow(window);
            } catch (...) {
                logCaught("window", "letting go of the main window threw; the program quits all the same");
            }
            s.window = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

LRESULT CALLBACK mainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return handleMainMessage(window, message, wParam, lParam);
    } catch (...) {
        // Nothing may unwind into the system's dispatch. The message counts
        // as handled: its default handling is not run either, since the
        // state it would act on may be half changed.
        char what[96];
        std::snprintf(what, sizeof what, "message 0x%04X threw; answered 0 without its default handling", message);
        logCaught("window", what);
        return 0;
    }
}

}  // namespace tamsel
