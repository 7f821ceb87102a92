#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <gdiplus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_hooks.h"
#include "app/assistant_runtime.h"
#include "app/bridge.h"
#include "app/commands.h"
#ifdef TAMSEL_ROUNDTRIP_PROBE
#include "app/roundtrip_probe.h"
#endif
#include "app/shell.h"
#include "app/shell_win.h"
#include "app/ui_files_win.h"
#include "assistant/listening.h"
#include "assistant/live_session.h"
#include "assistant/smart_mode.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/shutdown.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/logon_task_win.h"
#include "maintenance/repair.h"
#include "maintenance/uninstall_win.h"

using namespace tamsel;

namespace {

// Quitting, from the end of the message loop (or the session's end) to the
// end of the process, stays under a second: a page command still running has
// up to kQuitWaitForCommand of it (an idle worker ends at once), the
// assistant's threads what is left of kQuitBound, each of them woken from
// whatever it waits on. Walks and waits end early once shut-down is
// requested; what still runs after that is cut off with the process.
constexpr std::chrono::milliseconds kQuitWaitForCommand{400};
constexpr std::chrono::milliseconds kQuitBound{700};
// The steps end by the bound themselves; past it and this, one of them waits
// on something that will not come.
constexpr std::chrono::milliseconds kQuitStepsGrace{100};

// The process ends here, without tearing down: something still runs on what
// tearing down would destroy. The files are already written whole.
[[noreturn]] void endWithoutTearingDown(const std::string& why, UINT code) {
    // Once: the quit's own thread and the thread that waits for it may both
    // get here, and the first already ends the process.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;) Sleep(INFINITE);
    }
    logEvent("quit", why);
    flushLog(std::chrono::seconds(1));
    TerminateProcess(GetCurrentProcess(), code);
    // Ending the calling process does not return.
    std::_Exit(static_cast<int>(code));
}

// The assistant's threads end before the process does, and before GDI+ and
// COM go down. The page's worker is stopped first, so that an "aiArm" or
// "aiToggle" it still runs cannot start threads after this; arming and both
// hands-free starts refuse once shut-down is requested, and the owner refuses
// every start once its stop has begun. Disarming and ending the live session
// first wake the threads that wait on them, so they end at once when asked;
// nothing here waits for a thread but the owner's stop, which is bounded.
void stopAssistant(AssistantRuntime& runtime, std::chrono::steady_clock::time_point deadline, UINT code,
                   std::atomic<const char*>& step) {
    smartModeInstance().askToEndAtQuit();
    askLiveSessionToEndAtQuit();
    step = "stopping the assistant's threads";
    std::vector<std::string> left = runtime.stop(deadline);
    // Never destroy what a thread still uses.
    if (!left.empty()) endWithoutTearingDown(threadsLeftAtQuitText(left), code);
}

// Runs the quit's stopping steps on a thread of their own while this thread,
// the windows' own, answers the messages other threads send it: a thread
// being stopped can be inside a call that waits on this thread (one that
// reorders, shows or hides a window, say), and the two would then wait on
// each other. Steps still running at `deadline` end the process without
// tearing down, naming the step.
void stopWhileAnswering(const std::function<void(std::atomic<const char*>&)>& steps,
                        std::chrono::steady_clock::time_point deadline, UINT code) {
    std::atomic<const char*> step{"starting"};
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread stopper;
    if (done) {
        try {
            stopper = std::thread([&steps, &step, event = done.get()] {
                try {
                    steps(step);
                } catch (...) {
                    logCaught("quit", caughtExceptionText());
                }
                SetEvent(event);
            });
        } catch (...) {
            logCaught("quit", "no thread for the quit's steps; they run on the window's thread");
        }
    }
    if (!stopper.joinable()) {
        steps(step);
        return;
    }
    HANDLE event = done.get();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const DWORD left = now >= deadline ? 0
                                           : static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        const DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE, left, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0) break;
        if (woke == WAIT_OBJECT_0 + 1) {
            // Answers what was sent; what was posted stays for later.
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        endWithoutTearingDown(std::string("the quit's steps were still running (") + step.load() +
                                  "); the process ends without tearing down",
                              code);
    }
    stopper.join();
}

// The steps of quitting, once: after the message loop, or inside the
// session's end (shell_win.h), since the system may end the process as soon
// as that message is answered. Main thread only.
struct Quitting {
    AssistantRuntime* runtime = nullptr;
    bool done = false;
};
Quitting& quitting() {
    static Quitting q;
    return q;
}

void quitSteps(UINT code) {
    Quitting& q = quitting();
    if (q.done || !q.runtime) return;
    q.done = true;
    const auto deadline = std::chrono::steady_clock::now() + kQuitBound;
    requestShutdown();
    AssistantRuntime& runtime = *q.runtime;
    stopWhileAnswering(
        [&runtime, deadline, code](std::atomic<const char*>& step) {
            step = "stopping the page command worker";
            std::string stillRunning;
            if (!stopBridgeWorkerWithin(kQuitWaitForCommand, &stillRunning)) {
                // Its name only: the arguments may hold what the user typed.
                endWithoutTearingDown("a page command was still running; the process ends without tearing down: " +
                                          cutUtf8(stillRunning, 64),
                                      code);
            }
            stopAssistant(runtime, deadline, code, step);
        },
        deadline + kQuitStepsGrace, code);
    // After the worker, so that no repair starts afterwards: a finished job
    // is joined, one still running is stopped with all it started.
    stopRepairJob(std::chrono::seconds(5));
    // The shell has had its moment to take the icon out; it does so whether
    // or not the program is still there to hear its answer.
    if (!trayIconRemoved())
        logEvent("quit", "the shell had not answered the tray icon's removal yet; the program ends all the same");
}

// The logon task is written at every start and whenever the page's switch
// flips it: one write at a time, so the last to run writes what the setting
// says by then.
std::mutex logonTaskWrites;

// The code the process ends with, told by the last line of a run's log.
std::atomic<int> endCode{1};

// The log's last line, once.
void writeTheEnd(int code) {
    static std::atomic<bool> written{false};
    if (written.exchange(true)) return;
    logEvent("quit", "the program has ended", code);
    flushLog(std::chrono::seconds(1));
}

// Registered before anything else, so it runs after every static made since
// is destroyed: a thread left joinable in one ends the process before this
// line is written. Under Wine the process's Linux side still runs its own exit
// handlers after it, and Wine's server kills a process that takes over half
// a second at that: from outside, this line tells the end the program chose.
void logTheEnd() { writeTheEnd(endCode.load()); }

// Start-up in its fixed order, the message loop, and shut-down.
int runTamsel(HINSTANCE instance) {
    // Created, not examined: a second instance starts as well.
    UniqueHandle appMutex(CreateMutexW(nullptr, FALSE, L"Global\\TamselAppMutex"));

    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

    // Before anything of the assistant: every thread it starts is this
    // runtime's, and stopped before GDI+ and COM go down.
    AssistantRuntime runtime;
    quitting().runtime = &runtime;
    // A message handled after an unwind (an error box's loop) finds no runtime.
    struct Forget {
        ~Forget() { quitting().runtime = nullptr; }
    } forgetRuntime;
    // The system may end the process as soon as the session's end is
    // answered: the end is told before the answer, with the threads stopped
    // and joined; all that is left after it is letting go of GDI+ and COM.
    setSessionEndHandler([] {
        quitSteps(0);
        endCode = 0;
        writeTheEnd(0);
    });

    auto finish = [&](int code) {
        quitSteps(static_cast<UINT>(code));
        if (gdiplusToken) Gdiplus::GdiplusShutdown(gdiplusToken);
        if (SUCCEEDED(com)) CoUninitialize();
        appMutex.reset();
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

#ifdef TAMSEL_ROUNDTRIP_PROBE
    installRoundTripProbe();
#endif
    installBridgeSink();
    setShellCommandHooks({showMainWindow, trayNotify, postQuitCommand});
    setStartWithWindowsHandler([](bool on) {
        std::lock_guard lock(logonTaskWrites);
        return setStartWithWindows(on);
    });
    startBridgeWorker();
    wireAssistantToApp();
    // Armed once at start; without consent it is refused, and the page arms
    // later when the user agrees.
    aiArm();

    // Rewritten at every start, so a task lost or refused once comes back; on
    // a thread of its own, since the Task Scheduler (a process started and
    // waited for, or a registration) would hold up the window by up to
    // seconds. Joined on the way out.
    std::jthread logonTaskRewrite([] {
        std::lock_guard lock(logonTaskWrites);
        setStartWithWindows(loadAssistantSettings().start_with_windows);
    });

    std::wstring localFolder = localAppDataDir();
    std::wstring uiFolder = localFolder.empty() ? L"" : localFolder + L"\\ui";
    if (!writeUiFiles(uiFolder)) {
        showErrorBox(L"Tamsel could not prepare its files. Check that your user profile drive has free space and "
                     L"try again.");
        return finish(1);
    }
    if (!startInterface(uiFolder, localFolder)) showErrorBox(L"Tamsel could not start its display engine.");

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return finish(static_cast<int>(msg.wParam));
}

}  // namespace

// Before anything else runs: the folder the program was started from (a
// Downloads folder full of whatever was saved there) is neither where
// programs nor DLLs are looked for. Later loads search the system folder and
// the program's own only, and the current folder becomes the system folder.
static void leaveTheStartingFolder() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    SetDllDirectoryW(L"");
    wchar_t system[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n > 0 && n < MAX_PATH) SetCurrentDirectoryW(system);
}

// The request when the program was started as the uninstaller's elevated
// purge step: the switch and one argument, nothing else.
static std::optional<std::string> elevatedPurgeRequest() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return std::nullopt;
    std::optional<std::string> request;
    if (argc == 3 && lstrcmpW(argv[1], kElevatedPurgeSwitch) == 0) request = wideToUtf8(argv[2]);
    LocalFree(argv);
    return request;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    std::atexit(logTheEnd);
    leaveTheStartingFolder();
    // That step alone: no window, no tray icon, no second copy's hand-over.
    if (std::optional<std::string> request = elevatedPurgeRequest()) {
        endCode = static_cast<int>(runElevatedPurge(*request));
        return endCode;
    }
    try {
        endCode = runTamsel(instance);
        return endCode;
    } catch (...) {
        // Nothing below is expected to throw; if it does, the user hears of
        // it instead of the program vanishing.
        // Threads may still run on what tearing down would destroy.
        logCaught("main", "start-up or the message loop threw; the program ends");
        flushLog(std::chrono::seconds(1));
        showErrorBox(L"Tamsel stopped because of an internal error. Start it again.");
        TerminateProcess(GetCurrentProcess(), 1);
        return 1;
    }
}
