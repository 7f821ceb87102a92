#pragma once
// The main window, the notification-area icon and the interface window.
//
// The interface shows in an app-mode browser window served by the interface
// host (ui_host.h). The window of class TamselWindow owns the icon and is the
// main thread's mailbox; it stays off screen, and what the program calls
// showing, hiding and closing the main window acts on the interface window.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace tamsel {

// Private window messages of the main window (WM_APP + n). Bridge replies
// and events do not pass through the window: the interface host takes them
// from any thread.
inline constexpr UINT kMsgTray = WM_APP + 2;        // the icon's callback
inline constexpr UINT kMsgBalloon = WM_APP + 3;     // lParam: Balloon*
inline constexpr UINT kMsgPageSocket = WM_APP + 5;  // wParam: 1 page connected, 0 gone

inline constexpr UINT kCmdOpen = 40001;
inline constexpr UINT kCmdQuit = 40002;
inline constexpr UINT kTrayIconId = 1;
inline constexpr int kAppIconResource = 101;

struct Balloon {
    std::wstring title, text;
};

HWND mainWindow();
HICON loadAppIcon(HINSTANCE instance);
bool registerMainWindowClass(HINSTANCE instance, HICON icon);
HWND createMainWindow(HINSTANCE instance);
// Adds the notification-area icon; false when the shell refused it.
bool addTrayIcon(HWND window, HICON icon);
// Marks the program as started hidden: no interface window, no balloon later.
void startHidden();
// Routes bridge replies and events to the interface host.
void installBridgeSink();

// Starts the interface host on the interface folder, then opens the interface
// window unless the program started hidden. False when the host cannot run.
bool startInterface(const std::wstring& uiFolder, const std::wstring& localFolder);

// A message whose handling throws is dropped (answered 0): the window and its
// loop go on.
LRESULT CALLBACK mainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// What the main window does when the session ends (WM_ENDSESSION), after it
// is destroyed and before the message is answered: the system may end the
// process as soon as it is, so this runs the steps of quitting there and then.
// The session's end is answered "yes" (WM_QUERYENDSESSION): nothing waits to
// be saved.
void setSessionEndHandler(std::function<void()> quitNow);

// Waits a short while (at most kTrayAnswerWait from when it was asked) for
// the shell to have taken the icon out of the notification area; true when it
// has (or there was none). The icon goes as the main window does, asked from
// a thread of its own: the shell answers once it has redrawn its area, under
// Wine some two seconds later, and quitting does not wait on that. The shell
// takes the icon out whether or not anyone waits for its answer.
inline constexpr std::chrono::milliseconds kTrayAnswerWait{150};
bool trayIconRemoved();

// Opens the interface window, or brings it to the front when it is open.
void showMainWindow();
// Posts "Quit Tamsel" to the main window.
void postQuitCommand();
// A balloon from the icon (any thread); nothing when there is no icon.
void trayNotify(const std::string& title, const std::string& text);

// An environment variable as UTF-8; "" when it is not set.
std::string environmentText(const wchar_t* name);

// Shows a message box owned by the main window, caption "Tamsel", error icon.
void showErrorBox(const wchar_t* text);

}  // namespace tamsel
