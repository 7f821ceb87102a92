// The overlays' cost under Wine, each shown alone in one state at a time: the
// glow with its pill and alone, the HUD ready, listening, muted and working,
// the buddy still, following the cursor, listening and thinking (the drawing
// thread's CPU time, which Wine reads from /proc, and the whole process's
// beside it), three annotations drawn frame by frame, and what each thread
// does while nothing is shown. Each figure line starts with "state" and is
// tab-separated, for scripts/bench-overlay.sh to set beside another build's.
//
//   overlay_winbench.exe [seconds per figure, 30 unless told] [annotations | pushes]
//   (with "annotations", only the annotation figure; with "pushes", only what
//   one UpdateLayeredWindow costs by the window's size, which every frame of
//   every overlay pays, what an update of the constant alpha alone costs, and
//   what taking a window of that size off the screen for a picture and
//   putting it back costs: the floors under the figures above)
//   scripts/bench-overlay.sh builds it and runs it on an Xvfb screen of its own.
#include <windows.h>

#include <objbase.h>
#include <gdiplus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "load_average_win.h"

#include "capture/capture_win.h"
#include "overlay/cursor_buddy.h"
#include "overlay/edge_glow.h"
#include "overlay/overlay_windows_win.h"
#include "overlay/status_hud.h"

namespace {

using namespace tamsel;

double threadCpuMs(DWORD id) {
    HANDLE h = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!h) return -1;
    FILETIME created, exited, kernel, user;
    double ms = -1;
    if (GetThreadTimes(h, &created, &exited, &kernel, &user)) {
        auto t = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        ms = (t(kernel) + t(user)) / 10000.0;
    }
    CloseHandle(h);
    return ms;
}

// The whole process's CPU time: what one overlay shown alone costs the
// program, its drawing thread and every other thread it wakes.
double processCpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto t = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return (t(kernel) + t(user)) / 10000.0;
}

double ownCpuMs() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto t = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return (t(kernel) + t(user)) / 10000.0;
}

// Runs this thread's messages for `seconds` (the annotation frames), moving
// the cursor in a circle when asked (the buddy follows it).
void run(double seconds, bool moveCursor) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    int step = 0;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        // Still, this thread wakes only for a message, so the process's time
        // is the overlay's.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, moveCursor ? 16 : static_cast<DWORD>(end - now), QS_ALLINPUT);
        // Bounded: a frame timer whose frames outlast its period never empties the queue.
        MSG msg;
        for (int i = 0; i < 64 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
        if (moveCursor) {
            ++step;
            SetCursorPos(800 + static_cast<int>(200 * std::cos(step * 0.05)), 500 + static_cast<int>(200 * std::sin(step * 0.05)));
        }
    }
}

void report(const char* what, OverlayThreadStats before, OverlayThreadStats after, double cpuBefore, double cpuAfter,
            double processMs, double seconds) {
    const double cpu = cpuAfter - cpuBefore;
    const std::uint64_t frames = after.frames - before.frames, waits = after.waits - before.waits;
    // state, name, thread % of a core, process % of a core, frames/s,
    // wake-ups/s, ms a frame, 1 ms period, load average.
    std::printf("state\t%s\t%.2f\t%.2f\t%.1f\t%.2f\t%.3f\t%s\t%s\n", what, 100.0 * cpu / (seconds * 1000),
                100.0 * processMs / (seconds * 1000), frames / seconds, waits / seconds, frames ? cpu / frames : 0.0,
                after.periodHeld ? "held" : "not held", bench::loadAverage().c_str());
    std::fflush(stdout);
}

template <typename Stats>
void measure(const char* what, Stats stats, double seconds, bool moveCursor = false) {
    OverlayThreadStats before = stats();
    double cpuBefore = threadCpuMs(before.threadId);
    const double processBefore = processCpuMs();
    run(seconds, moveCursor);
    const double processMs = processCpuMs() - processBefore;
    OverlayThreadStats after = stats();
    report(what, before, after, cpuBefore, threadCpuMs(after.threadId), processMs, seconds);
}

LRESULT CALLBACK plainWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

// This thread's CPU time per push of a window this size, each push with a
// new constant alpha as a fading or pulsing frame makes.
void measurePushes(int pushes) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = plainWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TamselPushBench";
    RegisterClassW(&wc);
    const int sizes[][2] = {{1, 1}, {28, 28}, {112, 112}, {324, 150}, {1920, 36}, {1920, 360}, {1920, 1080}};
    for (const auto& size : sizes) {
        HWND window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE |
                                          WS_EX_TRANSPARENT,
                                      wc.lpszClassName, L"", WS_POPUP, 0, 0, size[0], size[1], nullptr, nullptr,
                                      wc.hInstance, nullptr);
        LayeredSurface surface;
        if (!window || !surface.ensure(size[0], size[1])) continue;
        for (std::int32_t i = 0; i < surface.w * surface.h; ++i) surface.bits[i] = 0x80402010;
        pushLayered(window, surface, 0, 0, 255);
        ShowWindow(window, SW_SHOWNOACTIVATE);
        const double before = ownCpuMs();
        for (int i = 0; i < pushes; ++i) pushLayered(window, surface, 0, 0, static_cast<BYTE>(200 + (i & 31)));
        const double cpu = ownCpuMs() - before;
        std::printf("push %5dx%-5d %8d px  %4d pushes  %8.3f ms/push  %7.1f ns/px  %s\n", size[0], size[1],
                    size[0] * size[1], pushes, cpu / pushes, 1e6 * cpu / pushes / (size[0] * size[1]),
                    bench::loadAverage().c_str());
        // The same window's constant alpha alone, as a pulse frame of the glow
        // sets it (Wine accepts the call and leaves the window as it was).
        const double alphaBefore = ownCpuMs();
        for (int i = 0; i < pushes; ++i) setLayeredAlpha(window, static_cast<BYTE>(200 + (i & 31)));
        const double alphaCpu = ownCpuMs() - alphaBefore;
        std::printf("alpha-only %5dx%-5d %8d px  %4d updates  %8.3f ms/update  %s\n", size[0], size[1],
                    size[0] * size[1], pushes, alphaCpu / pushes, bench::loadAverage().c_str());
        // What taking such a window off the screen for a picture and putting
        // it back costs a thread that does only that, in time waited: a copy
        // of the screen under it, its hide and its show, each sent to the
        // display by a wait of no time.
        const ScreenRect area{0, 0, size[0], size[1]};
        std::vector<std::uint8_t> under;
        std::vector<double> copies, hides, shows;
        for (int i = 0; i < 20; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            copyScreenBgra(area, under);
            const auto t1 = std::chrono::steady_clock::now();
            ShowWindow(window, SW_HIDE);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
            const auto t2 = std::chrono::steady_clock::now();
            ShowWindow(window, SW_SHOWNA);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
            const auto t3 = std::chrono::steady_clock::now();
            copies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            hides.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
            shows.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("off the screen %5dx%-5d  copy under it %7.2f ms  hide %7.2f ms  show %7.2f ms (medians of 20)  %s\n",
                    size[0], size[1], median(copies), median(hides), median(shows), bench::loadAverage().c_str());
        std::fflush(stdout);
        DestroyWindow(window);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const double seconds = argc > 1 ? std::wcstod(argv[1], nullptr) : 30.0;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetCursorPos(800, 500);
    const bool onlyAnnotations = argc > 2 && std::wcscmp(argv[2], L"annotations") == 0;
    if (argc > 2 && std::wcscmp(argv[2], L"pushes") == 0) {
        measurePushes(120);
        std::fflush(stdout);
        ExitProcess(0);
    }

    if (!onlyAnnotations) {
        setEdgeGlow(2);
        run(1, false);
        measure("glow listening (pill)", edgeGlowStats, seconds);
        setEdgeGlow(1);
        run(1, false);
        measure("glow alone", edgeGlowStats, seconds);
        setEdgeGlow(0);
        run(1, false);
        measure("glow hidden", edgeGlowStats, seconds);

        showStatusHud(0, "");
        run(1, false);
        measure("HUD ready", statusHudStats, seconds);
        showStatusHud(1, "");
        run(1, false);
        measure("HUD listening", statusHudStats, seconds);
        setStatusHudMuted(true);
        run(1, false);
        measure("HUD listening, muted", statusHudStats, seconds);
        setStatusHudMuted(false);
        showStatusHud(2, "Opening the display settings");
        run(1, false);
        measure("HUD waiting (working)", statusHudStats, seconds);
        hideStatusHud();
        run(1, false);
        measure("HUD hidden", statusHudStats, seconds);

        setCursorBuddyState(1);
        run(2, false);
        measure("buddy pointer, still", cursorBuddyStats, seconds);
        measure("buddy pointer, following", cursorBuddyStats, seconds, true);
        setCursorBuddyState(2);
        setCursorBuddyLevel(0.5f);
        run(1, false);
        measure("buddy listening", cursorBuddyStats, seconds, true);
        setCursorBuddyState(3);
        run(1, false);
        measure("buddy thinking (animating)", cursorBuddyStats, seconds);
        setCursorBuddyState(0);
        run(1, false);
        measure("buddy hidden", cursorBuddyStats, seconds);
        // Every overlay made and hidden: what the program pays for them idle.
        measure("idle (all hidden)", statusHudStats, seconds);
    }

    // Three annotations on this thread: its CPU time over its frames.
    ScreenRect screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    std::vector<OverlayItem> items(3);
    items[0] = {0, 500, 300, 0, 0, 0, 0, L"Settings"};
    items[1] = {1, 1100, 400, 40, 0, 0, 0, L"This one"};
    items[2] = {3, 300, 700, 0, 0, 900, 800, L"Drag it here"};
    AssistantOverlay overlay;
    showAssistantOverlay(overlay, screen, items, 0);
    run(1, false);
    const double before = ownCpuMs();
    int frames = 0;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    while (GetTickCount64() < end) {
        renderAssistantOverlay(overlay, (GetTickCount64() - overlay.model.shownAt) / 1000.0f);
        ++frames;
        Sleep(33);
    }
    const double cpu = ownCpuMs() - before;
    std::printf("state\t%s\t%.2f\t-\t%.1f\t-\t%.3f\t-\t%s\n", "3 annotations", 100.0 * cpu / (seconds * 1000),
                frames / seconds, frames ? cpu / frames : 0.0, bench::loadAverage().c_str());
    hideAssistantOverlay(overlay);
    std::fflush(stdout);
    ExitProcess(0);
}
