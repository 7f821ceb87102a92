// The main window's procedure inside this test program: a message whose
// handling throws is dropped, and the window goes on. Allocation failure is
// what can throw there, so this program's operator new fails on request.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "app/shell_win.h"
#include "app/ui_host.h"
#include "base/shutdown.h"
#include "support/log_file.h"
#include "support/temp_dir.h"

namespace {
thread_local bool failAllocations = false;
}

void* operator new(std::size_t size) {
    if (failAllocations) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tamsel {
namespace {

// The browser setting for this process, put back afterwards.
struct ScopedBrowserSetting {
    wchar_t old[512] = {};
    bool had = false;
    explicit ScopedBrowserSetting(const wchar_t* value) {
        had = GetEnvironmentVariableW(L"TAMSEL_BROWSER", old, 512) > 0;
        SetEnvironmentVariableW(L"TAMSEL_BROWSER", value);
    }
    ~ScopedBrowserSetting() { SetEnvironmentVariableW(L"TAMSEL_BROWSER", had ? old : nullptr); }
};

bool quitPosted() {
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

// Destroying the main window asks the whole program to shut down and posts
// WM_QUIT: neither may reach the tests that run after this one.
struct ScopedMainWindow {
    HWND window = nullptr;
    ~ScopedMainWindow() {
        setSessionEndHandler({});
        if (window && IsWindow(window)) DestroyWindow(window);
        clearShutdownRequest();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
};

TEST(WinMainWindow, AMessageWhoseHandlerThrowsIsDroppedAndTheWindowGoesOn) {
    test::TempDir local;
    std::filesystem::create_directories(local.path() / "ui");
    ScopedBrowserSetting browser(L"none");
    HINSTANCE instance = GetModuleHandleW(nullptr);
    registerMainWindowClass(instance, nullptr);
    ScopedMainWindow main;
    main.window = createMainWindow(instance);
    ASSERT_NE(main.window, nullptr);
    // Started with the tray switch: the interface opens at "Open Tamsel".
    startHidden();
    ASSERT_TRUE(startInterface((local.path() / "ui").wstring(), local.path().wstring()));

    // "Open Tamsel" while no memory can be had: its handling throws.
    failAllocations = true;
    LRESULT answer = SendMessageW(main.window, WM_COMMAND, kCmdOpen, 0);
    failAllocations = false;
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(std::filesystem::exists(local.path() / "start_url.txt"));

    // The window still handles what comes next: "Quit Tamsel" closes it.
    ASSERT_TRUE(IsWindow(main.window));
    SendMessageW(main.window, WM_COMMAND, kCmdQuit, 0);
    EXPECT_FALSE(IsWindow(main.window));
}

// The main window of a program started hidden, its interface host running
// on `local`.
HWND openMainWindow(const test::TempDir& local) {
    std::filesystem::create_directories(local.path() / "ui");
    HINSTANCE instance = GetModuleHandleW(nullptr);
    registerMainWindowClass(instance, nullptr);
    HWND window = createMainWindow(instance);
    if (!window) return nullptr;
    startHidden();
    if (!startInterface((local.path() / "ui").wstring(), local.path().wstring())) return nullptr;
    return window;
}

// Letting go of the window throws (no memory): the loop is told to end all
// the same, or the program would run on with no window and no way to quit.
TEST(WinMainWindow, AThrowWhileTheWindowIsDestroyedStillEndsTheLoop) {
    test::TempDir local;
    ScopedBrowserSetting browser(L"none");
    ScopedMainWindow main;
    main.window = openMainWindow(local);
    ASSERT_NE(main.window, nullptr);
    ASSERT_FALSE(quitPosted());
    // The host goes first: its threads may not be torn down by an unwind.
    // What throws is forgetting the start URL's file.
    stopUiHost();

    failAllocations = true;
    DestroyWindow(main.window);
    failAllocations = false;
    EXPECT_FALSE(IsWindow(main.window));
    EXPECT_TRUE(quitPosted());
    EXPECT_TRUE(shutdownRequested());
    EXPECT_EQ(mainWindow(), nullptr);
}

// The session's end: asked, the program lets it end; told it ends, the
// program quits as the tray's Quit does, running the steps of quitting
// before it answers (the system may end the process then), and says so in
// its log. An end that was called off changes nothing.
TEST(WinMainWindow, TheSessionsEndQuitsBeforeItIsAnswered) {
    test::TempDir local;
    test::ScopedLog log;
    ScopedBrowserSetting browser(L"none");
    ScopedMainWindow main;
    main.window = openMainWindow(local);
    ASSERT_NE(main.window, nullptr);
    struct Seen {
        int runs = 0;
        bool windowGone = false;
        bool quitPosted = false;
    } seen;
    HWND window = main.window;
    setSessionEndHandler([&seen, window] {
        ++seen.runs;
        seen.windowGone = !IsWindow(window);
        seen.quitPosted = quitPosted();
    });

    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(seen.runs, 0);
    EXPECT_FALSE(quitPosted());

    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_TRUE(seen.windowGone);
    EXPECT_TRUE(seen.quitPosted);
    EXPECT_FALSE(std::filesystem::exists(local.path() / "start_url.txt"));
    EXPECT_EQ(log.linesWith({"quit: the session is ending"}).size(), 1u);
}

}  // namespace
}  // namespace tamsel
