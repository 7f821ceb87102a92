#include <windows.h>
#include <objbase.h>
#include <gdiplus.h>

#include "app/app_hooks.h"
#include "app/bridge.h"
#include "app/commands.h"
#include "app/shell.h"
#include "app/shell_win.h"
#include "app/ui_files_win.h"
#include "assistant/smart_mode.h"
#include "base/text_win.h"
#include "maintenance/repair.h"

using namespace tamsel;

// Start-up in its fixed order, the message loop, and shut-down.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // Created, not examined: a second instance starts as well.
    HANDLE appMutex = CreateMutexW(nullptr, FALSE, L"Global\\TamselAppMutex");

    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

    auto finish = [&](int code) {
        if (gdiplusToken) Gdiplus::GdiplusShutdown(gdiplusToken);
        if (SUCCEEDED(com)) CoUninitialize();
        if (appMutex) CloseHandle(appMutex);
        return code;
    };

    HICON icon = loadAppIcon(instance);
    registerMainWindowClass(instance, icon);
    HWND window = createMainWindow(instance);
    if (!window) return finish(1);
    if (icon) {
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    addTrayIcon(window, icon);

    // The main window itself stays off screen: the interface window stands
    // for it (shell_win.h). Started with the tray switch, that window is not
    // opened either.
    if (commandLineWantsTray(wideToUtf8(GetCommandLineW()))) startHidden();
    (void)showCommand;

    installBridgeSink();
    setShellCommandHooks({showMainWindow, trayNotify, postQuitCommand});
    startBridgeWorker();
    wireAssistantToApp();

    std::wstring localFolder = localAppDataDir();
    std::wstring uiFolder = localFolder.empty() ? L"" : localFolder + L"\\ui";
    if (!writeUiFiles(uiFolder)) {
        showErrorBox(L"Tamsel could not prepare its files. Check that your user profile drive has free space and "
                     L"try again.");
        stopBridgeWorker();
        return finish(1);
    }
    if (!startInterface(uiFolder, localFolder)) showErrorBox(L"Tamsel could not start its display engine.");

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // No thread owned by a singleton may still be joinable at exit.
    smartModeInstance().disarm();
    stopBridgeWorker();
    // After the worker, so that no repair starts afterwards: a finished job
    // is joined, one still running is stopped with all it started.
    stopRepairJob(std::chrono::seconds(5));
    return finish(static_cast<int>(msg.wParam));
}
