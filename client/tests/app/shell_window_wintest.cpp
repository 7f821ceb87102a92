// The main window's procedure inside this test program: a message whose
// handling throws is dropped, and the window goes on. Allocation failure is
// what can throw there, so this program's operator new fails on request.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "app/shell_win.h"
#include "base/shutdown.h"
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

// Destroying the main window asks the whole program to shut down and posts
// WM_QUIT: neither may reach the tests that run after this one.
struct ScopedMainWindow {
    HWND window = nullptr;
    ~ScopedMainWindow() {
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

}  // namespace
}  // namespace tamsel
