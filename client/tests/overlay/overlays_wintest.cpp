// The four overlays on the test run's Xvfb screen under Wine: each drawn over
// a black window, looked at through a screen copy, clicked through (or, for
// the HUD's microphone, clicked), and kept as a PNG in the build folder's
// overlay-shots/ for a person to look at.
#include <windows.h>

#include <objbase.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/owned_threads.h"
#include "base/seam.h"
#include "capture/capture_win.h"
#include "overlay/cursor_buddy.h"
#include "overlay/edge_glow.h"
#include "overlay/overlay_win.h"
#include "overlay/overlay_windows_win.h"
#include "overlay/status_hud.h"
#include "support/click_win.h"

namespace tamsel {
namespace {

void startGdiplusOnce() {
    static ULONG_PTR token = [] {
        ULONG_PTR t = 0;
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&t, &input, nullptr);
        return t;
    }();
    (void)token;
}

ScreenRect screenRect() { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

struct Shot {
    ScreenRect area;
    std::vector<std::uint8_t> bgra;
    bool take(const ScreenRect& a) {
        area = a;
        return copyScreenBgra(a, bgra);
    }
    std::uint32_t rgb(std::int32_t x, std::int32_t y) const {  // screen coordinates
        const std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y - area.top) * area.width() + (x - area.left)) * 4;
        return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    int brightness(std::int32_t x, std::int32_t y) const {
        std::uint32_t c = rgb(x, y);
        return std::max({static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)});
    }
    // Whether some pixel of the rectangle is `colour` (whose brightest channel
    // is blue) at no less than `least` of its strength, within 6 levels on
    // each channel. Small anti-aliased text seldom covers a pixel whole, and
    // how much it covers depends on the face the system substitutes for the
    // one asked for, so its full colour is not always on the screen.
    bool findsShade(const ScreenRect& r, std::uint32_t colour, double least) const {
        const double full[3] = {static_cast<double>(colour >> 16 & 0xFF), static_cast<double>(colour >> 8 & 0xFF),
                                static_cast<double>(colour & 0xFF)};
        for (std::int32_t y = std::max(r.top, area.top); y < std::min(r.bottom, area.bottom); ++y)
            for (std::int32_t x = std::max(r.left, area.left); x < std::min(r.right, area.right); ++x) {
                const std::uint32_t c = rgb(x, y);
                const double k = (c & 0xFF) / full[2];
                if (k < least) continue;
                if (std::abs(static_cast<double>(c >> 16 & 0xFF) - k * full[0]) <= 6 &&
                    std::abs(static_cast<double>(c >> 8 & 0xFF) - k * full[1]) <= 6)
                    return true;
            }
        return false;
    }
    // Whether some pixel of the rectangle is within `tolerance` of colour on every channel.
    bool finds(const ScreenRect& r, std::uint32_t colour, int tolerance) const {
        for (std::int32_t y = std::max(r.top, area.top); y < std::min(r.bottom, area.bottom); ++y)
            for (std::int32_t x = std::max(r.left, area.left); x < std::min(r.right, area.right); ++x) {
                std::uint32_t c = rgb(x, y);
                bool close = true;
                for (int s = 0; s < 24; s += 8)
                    close = close && std::abs(static_cast<int>((c >> s) & 0xFF) - static_cast<int>((colour >> s) & 0xFF)) <= tolerance;
                if (close) return true;
            }
        return false;
    }
};

std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The folder the PNGs go to: overlay-shots/ in the build folder, which the
// prefix reaches through B: (the source tree).
std::string shotsFolder() {
    const char* source = std::getenv("TAMSEL_SOURCE_DIR");
    const char* binary = std::getenv("TAMSEL_BINARY_DIR");
    if (!source || !binary) return "";
    std::string s(source), b(binary);
    if (b.rfind(s, 0) != 0) return "";
    std::string folder = "B:" + b.substr(s.size()) + "/overlay-shots";
    for (char& c : folder)
        if (c == '/') c = '\\';
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// An uncompressed PNG of the shot (deflate's stored blocks): large, but
// needs nothing beyond this file.
void keepPng(const Shot& shot, const std::string& name) {
    std::string folder = shotsFolder();
    if (folder.empty() || shot.bgra.empty()) return;
    const std::uint32_t w = static_cast<std::uint32_t>(shot.area.width()), h = static_cast<std::uint32_t>(shot.area.height());
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(h) * (w * 3 + 1));
    for (std::uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = shot.bgra.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            raw.insert(raw.end(), {p[2], p[1], p[0]});
        }
    }
    std::vector<std::uint8_t> z = {0x78, 0x01};
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0; at < raw.size() || raw.empty();) {
        std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.insert(z.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>((~n) >> 8)});
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        if (last) break;
    }
    std::uint32_t adler = (b << 16) | a;
    z.insert(z.end(), {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                       static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)});
    std::ofstream out(folder + "\\" + name, std::ios::binary);
    auto be32 = [&](std::uint32_t v) {
        const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                               static_cast<char>(v)};
        out.write(bytes, 4);
    };
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.write(reinterpret_cast<const char*>(typed.data()), static_cast<std::streamsize>(typed.size()));
        be32(crc32(typed.data(), typed.size()));
    };
    out.write("\x89PNG\r\n\x1a\n", 8);
    std::vector<std::uint8_t> ihdr = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 16),
                                      static_cast<std::uint8_t>(w >> 8),  static_cast<std::uint8_t>(w),
                                      static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
                                      static_cast<std::uint8_t>(h >> 8),  static_cast<std::uint8_t>(h),
                                      8, 2, 0, 0, 0};
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
}

// Dispatches what is waiting, a bounded number: a frame timer whose frames
// take longer than its period would otherwise never let the loop end.
void pumpMessages() {
    MSG msg;
    for (int i = 0; i < 64 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageW(&msg);
}

// Pumps this thread's messages and copies the screen until `seen` holds.
bool untilScreen(const ScreenRect& area, Shot& shot, const std::function<bool(const Shot&)>& seen) {
    // A bound for a hang, not a timing: Wine's screen copies are slow.
    const ULONGLONG end = GetTickCount64() + 90000;
    while (GetTickCount64() < end) {
        pumpMessages();
        if (shot.take(area) && seen(shot)) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 25, QS_ALLINPUT);
    }
    return false;
}

// A black, opaque window over the whole screen, below the top-most overlays
// as any application's window is: what the overlays are drawn over and what a
// click through them reaches.
LRESULT CALLBACK blackProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

struct Backdrop {
    HWND hwnd = nullptr;
    Backdrop() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = blackProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TamselOverlayBackdrop";
        RegisterClassW(&wc);
        ScreenRect s = screenRect();
        hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0,
                               s.width(), s.height(), nullptr, nullptr, wc.hInstance, nullptr);
        if (hwnd) UpdateWindow(hwnd);
    }
    ~Backdrop() {
        if (hwnd) DestroyWindow(hwnd);
    }
    void pump() { pumpMessages(); }
    // Pumps this thread's messages and copies the screen until `seen` holds
    // (the window manager and the overlay threads act in their own time).
    bool until(const ScreenRect& area, Shot& shot, const std::function<bool(const Shot&)>& seen);
};

bool Backdrop::until(const ScreenRect& area, Shot& shot, const std::function<bool(const Shot&)>& seen) {
    return untilScreen(area, shot, seen);
}

bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }

std::string className(HWND w) {
    wchar_t name[128] = L"";
    if (w) GetClassNameW(w, name, 128);
    std::string out;
    for (const wchar_t* c = name; *c; ++c) out.push_back(static_cast<char>(*c));
    return out;
}

// Whether what a click at p reaches is `beneath` (top-level windows only).
testing::AssertionResult clickReaches(POINT p, HWND beneath) {
    HWND reached = GetAncestor(WindowFromPoint(p), GA_ROOT);
    if (reached == beneath) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "a click at (" << p.x << ", " << p.y << ") reaches " << reached << " ("
                                       << className(reached) << "), not " << beneath << " (" << className(beneath)
                                       << ")";
}

// A frame's wait ends on the frame clock or a message for its thread, never
// on a paint one of the thread's windows wants: a layered window asks for
// one at every push, and an animation then drew as fast as it could (the
// buddy's spinner at five times its frame rate) instead of on its clock.
TEST(WinFrameClock, APaintAWindowWantsDoesNotEndAFramesWaitAndAMessageDoes) {
    FrameClock clock;
    clock.init(3'600'000.0, 3'600'000);  // no frame comes due during the test
    clock.busy();
    // Off the screen, so that no pointer passes over it.
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP | WS_VISIBLE, -200, -200, 8, 8, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    // What its making brought (its first paint, the display's events) is
    // handled first: the checks below start from a quiet queue.
    int settling = 0;
    while (clock.wait(false, 100) != FrameClock::Woke::bound && ++settling < 100) {
    }
    ASSERT_LT(settling, 100) << "the thread's queue never went quiet";
    for (int round = 0; round < 3; ++round) {
        InvalidateRect(w, nullptr, TRUE);
        EXPECT_EQ(clock.wait(false, 100), FrameClock::Woke::bound) << "round " << round;
        ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0));
        EXPECT_EQ(clock.wait(false, 10000), FrameClock::Woke::message) << "round " << round;
    }
    DestroyWindow(w);
    clock.idle();
}

TEST(WinEdgeGlow, FadesInAtTheEdgesWithTheListeningPillAndLetsClicksThrough) {
    if (!haveDisplay()) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    startGdiplusOnce();
    Backdrop backdrop;
    ASSERT_TRUE(backdrop.hwnd);
    const ScreenRect s = screenRect();
    Shot black;
    ASSERT_TRUE(backdrop.until(s, black, [&](const Shot& sh) { return sh.rgb(s.width() / 2, s.height() / 2) == 0; }));

    SetCursorPos(s.width() / 2, s.height() / 2);
    setEdgeGlow(2);
    ASSERT_TRUE(edgeGlowState().threadRunning);
    const ScreenRect pill = edgeGlowPillRect(s);
    const int mx = s.width() / 2, my = s.height() / 3;
    // What is read below is every band at the end of its fade-in, and that is
    // what is waited for, in the pictures themselves: the pill shows well
    // before the bands end their fade, and the screen shows a window's push
    // only once the display server has composited it, in its own time, so
    // neither the pill nor the glow thread's own record of its pushes says
    // what a picture holds. At the end the outermost ring of each band is the
    // rings' own colour at the constant alpha of the last push, which is the
    // pulse's, never below its lowest.
    BgraImage rings;
    rasteriseEdgeGlow(rings, s.width(), s.height(), 0);
    float pulseFloor = 1.0f;
    for (int i = 0; i < 2600; ++i) pulseFloor = std::min(pulseFloor, edgeGlowPulse(i / 1000.0));
    const std::array<POINT, 4> outermost{{{1, my}, {s.width() - 2, my}, {mx, 1}, {mx, s.height() - 2}}};
    std::array<int, 4> endFloor{};
    for (int e = 0; e < 4; ++e) {
        const std::uint32_t c = rings.at(outermost[e].x - s.left, outermost[e].y - s.top);
        const int full = std::max({static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF),
                                   static_cast<int>(c & 0xFF)});
        endFloor[e] = static_cast<int>(full * pulseFloor) - 3;
        ASSERT_GT(endFloor[e], 40) << "the rings' outermost ring is too faint to tell the end of the fade";
    }
    const auto bandsAtTheirEnd = [&](const Shot& sh) {
        for (int e = 0; e < 4; ++e)
            if (sh.brightness(outermost[e].x, outermost[e].y) < endFloor[e]) return false;
        return true;
    };
    Shot shot;
    const bool shown = backdrop.until(
        s, shot, [&](const Shot& sh) { return bandsAtTheirEnd(sh) && sh.findsShade(pill, 0xDFE8FF, 0.45); });
    // What covered or lacked the glow is in the picture kept either way.
    keepPng(shot, "edge-glow.png");
    ASSERT_TRUE(shown) << "the bands at the end of their fade-in and #DFE8FF text in the pill never showed together; "
                       << "the last picture's edges: " << shot.brightness(1, my) << " " << shot.brightness(s.width() - 2, my)
                       << " " << shot.brightness(mx, 1) << " " << shot.brightness(mx, s.height() - 2) << " (at least "
                       << endFloor[0] << " " << endFloor[1] << " " << endFloor[2] << " " << endFloor[3]
                       << "), pill text " << (shot.findsShade(pill, 0xDFE8FF, 0.45) ? "shown" : "missing");
    EdgeGlowWindows windows = edgeGlowWindows();
    for (HWND band : windows.bands) ASSERT_TRUE(band);
    ASSERT_TRUE(windows.pill);
    ASSERT_TRUE(windows.pillBars);

    // From the outermost ring inwards the glow falls to nothing by 36 px, on
    // every edge; the centre shows the black beneath.
    for (int d = 2; d < 48; ++d) {
        EXPECT_LE(shot.brightness(d, my), shot.brightness(d - 1, my) + 2) << d;
        if (d >= 36) {
            EXPECT_EQ(shot.brightness(d, my), 0) << d;
            EXPECT_EQ(shot.brightness(s.width() - 1 - d, my), 0) << d;
            EXPECT_EQ(shot.brightness(mx, d), 0) << d;
            EXPECT_EQ(shot.brightness(mx, s.height() - 1 - d), 0) << d;
        }
    }
    EXPECT_EQ(shot.rgb(mx, s.height() / 2), 0u);
    // Violet (tint 0): blue and red over green at the left edge.
    std::uint32_t edge = shot.rgb(1, my);
    EXPECT_GT(edge & 0xFF, (edge >> 8) & 0xFF);

    // Clicks on the border and on the pill reach the window beneath.
    EXPECT_TRUE(clickReaches({1, my}, backdrop.hwnd));
    EXPECT_TRUE(clickReaches({pill.left + 40, pill.top + 27}, backdrop.hwnd));

    // Hidden: the fade-out ends with every window hidden.
    setEdgeGlow(0);
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot& sh) {
        for (HWND band : windows.bands)
            if (IsWindowVisible(band)) return false;
        return !IsWindowVisible(windows.pill) && !IsWindowVisible(windows.pillBars) && sh.brightness(1, my) == 0;
    }));
}

// The glow's pulse sets only its bands' constant alpha. Where the system
// honours that update the screen shows the new alpha; Wine 8 accepts the call
// and keeps the alpha of the last pixel push, so there the pulse does not
// show (the fades, which push pixels, do) and the case is skipped.
TEST(WinEdgeGlow, AnUpdateOfTheConstantAlphaAloneDimsAPushedWindow) {
    if (!haveDisplay()) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    Backdrop backdrop;
    ASSERT_TRUE(backdrop.hwnd);
    const ScreenRect s = screenRect();
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TamselAlphaProbe";
    RegisterClassW(&wc);
    auto make = [&](int x) {
        return CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT,
                               wc.lpszClassName, L"", WS_POPUP, x, 200, 40, 40, nullptr, nullptr, wc.hInstance, nullptr);
    };
    struct Windows {
        HWND probe, marker;
        ~Windows() {
            if (probe) DestroyWindow(probe);
            if (marker) DestroyWindow(marker);
        }
    } windows{make(200), make(300)};
    ASSERT_TRUE(windows.probe && windows.marker);
    LayeredSurface red, green;
    ASSERT_TRUE(red.ensure(40, 40) && green.ensure(40, 40));
    std::fill(red.bits, red.bits + 40 * 40, 0xFFFF0000u);
    std::fill(green.bits, green.bits + 40 * 40, 0xFF00FF00u);
    ASSERT_TRUE(pushLayered(windows.probe, red, 200, 200, 255));
    ShowWindow(windows.probe, SW_SHOWNOACTIVATE);
    Shot shot;
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot& sh) { return sh.rgb(220, 220) == 0xFF0000u; }));
    // The alpha alone, then a second window pushed after it: once that one
    // shows, the update before it has been dealt with.
    ASSERT_TRUE(setLayeredAlpha(windows.probe, 64));
    ASSERT_TRUE(pushLayered(windows.marker, green, 300, 200, 255));
    ShowWindow(windows.marker, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot& sh) { return sh.rgb(320, 220) == 0x00FF00u; }));
    const std::uint32_t seen = shot.rgb(220, 220);
    if (seen == 0xFF0000u)
        GTEST_SKIP() << "this system ignores an update of the constant alpha alone (Wine): the glow's pulse does "
                        "not show here, its fades do";
    EXPECT_NEAR(static_cast<int>(seen >> 16), 64, 3) << std::hex << seen;
    EXPECT_EQ(seen & 0xFFFF, 0u);
}

TEST(WinStatusHud, ShowsTheMutedDotStillWithItsClockStoppedAndAClickOnTheMicTogglesIt) {
    if (!haveDisplay()) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    startGdiplusOnce();
    Backdrop backdrop;
    ASSERT_TRUE(backdrop.hwnd);
    const ScreenRect s = screenRect();
    SetCursorPos(s.width() / 2, s.height() / 2);
    std::promise<bool> toggled;
    auto toggledFuture = toggled.get_future();
    bool once = false;
    setStatusHudCallbacks(
        [&](bool muted) {
            if (!once) toggled.set_value(muted);
            once = true;
        },
        {});
    setStatusHudMuted(true);
    showStatusHud(1, "");
    ASSERT_TRUE(statusHud().running);
    HWND hud = statusHudWindow();
    ASSERT_TRUE(hud);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint({s.width() / 2, s.height() / 2}, MONITOR_DEFAULTTOPRIMARY), &info));
    const int x = statusHudX(info.rcWork.right, 1), y = statusHudY(info.rcWork.top, info.rcWork.bottom);
    Shot shot;
    // Slid in, with the red dot of the muted microphone at the indicator.
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot& sh) {
        RECT r;
        return GetWindowRect(hud, &r) && r.left == x && sh.finds({x + 33, y + 50, x + 40, y + 57}, 0xFF5C58, 3);
    })) << "no red dot at " << x + 36 << "," << y + 53;
    keepPng(shot, "status-hud-muted.png");
    // The panel is dark, the label is red, the screen left of the HUD is untouched.
    EXPECT_TRUE(shot.finds({x + 52, y + 46, x + 120, y + 66}, 0xFF5C58, 40));
    EXPECT_LT(shot.brightness(x + 150, y + 120), 40);
    EXPECT_EQ(shot.rgb(x - 20, y + 70), 0u);

    // A muted HUD in place has nothing that moves: its clock stops, and what
    // wakes its thread draws nothing. Here that is messages sent to its
    // window: each is answered from the thread's wait, so every one after the
    // first comes after a whole frame's turn of the thread.
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot&) { return !statusHudStats().ticking; }));
    const OverlayThreadStats still = statusHudStats();
    for (int i = 0; i < 20; ++i) SendMessageW(hud, WM_NULL, 0, 0);
    EXPECT_EQ(statusHudStats().frames, still.frames);
    EXPECT_FALSE(statusHudStats().ticking);
    EXPECT_FALSE(statusHudStats().periodHeld);

    // A real click on the microphone button unmutes: onMicToggle(false)...
    // so first put it in the unmuted position, then click: onMicToggle(true).
    // Unmuted, its bars move again on the clock.
    setStatusHudMuted(false);
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot& sh) { return !sh.finds({x + 33, y + 50, x + 40, y + 57}, 0xFF5C58, 3); }));
    EXPECT_TRUE(statusHudStats().ticking);
    EXPECT_GT(statusHudStats().frames, still.frames);
    POINT mic{x + 268, y + 28};
    EXPECT_TRUE(clickReaches(mic, hud));
    ASSERT_TRUE(test::clickAt(mic));
    bool arrived = false;
    for (int round = 0; round < 1200 && !arrived; ++round) {
        backdrop.pump();
        arrived = toggledFuture.wait_for(std::chrono::milliseconds(25)) == std::future_status::ready;
    }
    ASSERT_TRUE(arrived) << "the click never reached the microphone button";
    EXPECT_TRUE(toggledFuture.get());
    EXPECT_TRUE(statusHud().muted);
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot& sh) { return sh.finds({x + 33, y + 50, x + 40, y + 57}, 0xFF5C58, 3); }));

    setStatusHudCallbacks({}, {});
    setStatusHudMuted(false);
    hideStatusHud();
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot&) { return !IsWindowVisible(hud); }));
}

TEST(WinCursorBuddy, FliesToATargetShowsItsBubbleAndLetsClicksThrough) {
    if (!haveDisplay()) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    startGdiplusOnce();
    Backdrop backdrop;
    ASSERT_TRUE(backdrop.hwnd);
    const ScreenRect s = screenRect();
    SetCursorPos(300, 300);
    setCursorBuddyState(1);
    ASSERT_TRUE(cursorBuddy().running);
    HWND buddy = cursorBuddyWindow();
    ASSERT_TRUE(buddy);
    const int tx = 1200, ty = 600;
    setCursorBuddyTarget(tx, ty, "Open settings");
    Shot shot;
    // The bubble (RGB 46, 134, 255) right of and below the point it points at.
    const ScreenRect bubble{tx + 12, ty + 10, tx + 60, ty + 30};
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot& sh) { return sh.finds(bubble, 0x2E86FF, 4); }))
        << "no bubble near " << tx << "," << ty;
    keepPng(shot, "cursor-buddy.png");
    RECT r;
    ASSERT_TRUE(GetWindowRect(buddy, &r));
    EXPECT_EQ(r.left, tx - 96);
    EXPECT_EQ(r.top, ty - 130);
    // The pointer's body is drawn beside the point, and clicks pass it.
    EXPECT_GT(shot.brightness(tx + 7, ty + 5), 60);
    EXPECT_TRUE(clickReaches({tx + 7, ty + 5}, backdrop.hwnd));
    EXPECT_TRUE(clickReaches({tx + 30, ty + 18}, backdrop.hwnd));
    EXPECT_EQ(GetForegroundWindow() == buddy, false);

    setCursorBuddyState(0);
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot&) { return !IsWindowVisible(buddy); }));
}

TEST(WinAnnotations, TheArrowPointsAtTheMappedPointAndLetsClicksThrough) {
    if (!haveDisplay()) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    startGdiplusOnce();
    Backdrop backdrop;
    ASSERT_TRUE(backdrop.hwnd);
    const ScreenRect s = screenRect();
    CaptureResult geometry;
    geometry.region = s;
    geometry.srcW = s.width();
    geometry.srcH = s.height();
    geometry.outW = 1536;
    geometry.outH = static_cast<std::int32_t>(std::lround(1536.0 * s.height() / s.width()));
    ReplyPointer arrow;
    arrow.type = "arrow";
    arrow.x = 600;  // in pixels of the picture
    arrow.y = 300;
    arrow.label = "Here";
    ReplyPointer box;
    box.type = "box";
    box.x = 1000;
    box.y = 500;
    box.w = 200;
    box.h = 100;
    ReplyPointer huge;
    huge.type = "circle";
    huge.x = 1e300;
    huge.y = -1e300;
    huge.w = 1e300;
    huge.label = std::string(10000, 'x');
    std::vector<OverlayItem> items = parseOverlayAnnotations(geometry, {arrow, box, huge});
    ASSERT_EQ(items.size(), 3u);
    MappedPoint at = mapReplyPointToScreen(geometry, arrow.x, arrow.y);
    ASSERT_TRUE(at.valid);

    AssistantOverlay overlay;
    ASSERT_TRUE(showAssistantOverlay(overlay, s, items, 0));
    Shot shot;
    // The arrow's head has its tip at the point (less the pulse's 6 px): its
    // blue gradient sits just right of and below it, nothing left of or above it.
    const ScreenRect head{at.x + 2, at.y + 4, at.x + 24, at.y + 30};
    // Past the fade-in, a frame is drawn at full opacity before the screen is
    // looked at: the frame timer's last frame may be older than the fade's end.
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot&) { return (GetTickCount64() - overlay.model.shownAt) > 300; }));
    renderAssistantOverlay(overlay, (GetTickCount64() - overlay.model.shownAt) / 1000.0f);
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot& sh) { return sh.finds(head, 0x1743FA, 60); }))
        << "no arrow head at " << at.x << "," << at.y;
    keepPng(shot, "annotations.png");
    EXPECT_EQ(shot.rgb(at.x - 12, at.y - 12), 0u);
    // The tail in the accent colour runs down and to the right.
    EXPECT_TRUE(shot.finds({at.x + 60, at.y + 50, at.x + 160, at.y + 120}, 0x2383FF, 30));
    EXPECT_TRUE(clickReaches({at.x + 8, at.y + 12}, backdrop.hwnd));
    EXPECT_TRUE(clickReaches({at.x + 100, at.y + 80}, backdrop.hwnd));

    // One window an item, each no larger than what its item paints: the arrow's
    // is far smaller than the screen.
    ASSERT_GE(overlay.items.size(), 1u);
    RECT arrowWindow;
    ASSERT_TRUE(GetWindowRect(overlay.items[0]->window, &arrowWindow));
    EXPECT_TRUE(arrowWindow.left <= at.x - 12 && arrowWindow.top <= at.y - 12 && arrowWindow.right > at.x + 160 &&
                arrowWindow.bottom > at.y + 120);
    EXPECT_LT((arrowWindow.right - arrowWindow.left) * (arrowWindow.bottom - arrowWindow.top), s.width() * s.height() / 8);

    // The label chip, which does not move with the pulse, has a small window
    // of its own over the tail's end, cut to what it paints: the chip's
    // accent fills it.
    float chipX = 0, chipY = 0;
    ASSERT_TRUE(annotationChipAnchor(items[0], chipX, chipY));
    HWND chip = overlay.items[0]->chipWindow;
    ASSERT_TRUE(chip);
    EXPECT_TRUE(IsWindowVisible(chip));
    RECT chipWindow;
    ASSERT_TRUE(GetWindowRect(chip, &chipWindow));
    EXPECT_TRUE(chipWindow.left <= chipX - 8 && chipWindow.top <= chipY - 4 && chipWindow.right >= chipX + 30 &&
                chipWindow.bottom >= chipY + 16)
        << chipWindow.left << "," << chipWindow.top << " " << chipWindow.right << "," << chipWindow.bottom;
    EXPECT_LT((chipWindow.right - chipWindow.left) * (chipWindow.bottom - chipWindow.top), 120 * 50);
    EXPECT_TRUE(shot.finds({chipWindow.left, chipWindow.top, chipWindow.right, chipWindow.bottom}, 0x2383FF, 8));
    EXPECT_TRUE(clickReaches({static_cast<LONG>(chipX) + 10, static_cast<LONG>(chipY) + 8}, backdrop.hwnd));

    hideAssistantOverlay(overlay);
    std::vector<HWND> made = {overlay.window};
    for (const auto& item : overlay.items) {
        EXPECT_FALSE(IsWindowVisible(item->window));
        made.push_back(item->window);
        if (item->chipWindow) {
            EXPECT_FALSE(IsWindowVisible(item->chipWindow));
            made.push_back(item->chipWindow);
        }
    }
    destroyAssistantOverlay(overlay);
    for (HWND window : made) EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(overlay.window);
}

// The screen rectangle a window covers.
ScreenRect windowRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return {r.left, r.top, r.right, r.bottom};
}

// The picture the assistant sends, as the platform copies it before it is
// encoded: taken through captureScreenAt, so with whatever is done there to
// keep our own windows out of it.
bool takePicture(ScreenPoint at, Shot& picture) {
    CapturePort port;
    port.isSupported = [] { return true; };
    port.capture = [&picture](ScreenPoint p, CaptureResult& out) {
        if (!copyMonitorPicture(p, out, picture.bgra)) return false;
        picture.area = out.region = out.monitorRect;
        out.jpeg = {0xFF};
        out.srcW = out.outW = out.region.width();
        out.srcH = out.outH = out.region.height();
        return true;
    };
    ScopedSeam<CapturePort> seam(captureSeam(), port);
    // The user's switches allow it: what is looked at here is the curtain.
    ScopedSeam<std::function<std::string()>> allowed(screenPictureGate(), [] { return std::string(); });
    CaptureResult result;
    return captureScreenAt(at, result);
}

// Where two copies of the same screen area differ: how many pixels, and the
// rectangle around them.
struct Differences {
    int count = 0;
    ScreenRect around{0, 0, 0, 0};
};
Differences differences(const Shot& a, const Shot& b) {
    Differences d;
    if (!(a.area == b.area)) return {-1, {}};
    for (std::int32_t y = a.area.top; y < a.area.bottom; ++y)
        for (std::int32_t x = a.area.left; x < a.area.right; ++x) {
            if (a.rgb(x, y) == b.rgb(x, y)) continue;
            d.around = d.count++ ? ScreenRect{std::min(d.around.left, x), std::min(d.around.top, y),
                                              std::max(d.around.right, x + 1), std::max(d.around.bottom, y + 1)}
                                 : ScreenRect{x, y, x + 1, y + 1};
        }
    return d;
}

// Until the window's thread has gone back to waiting for its next frame,
// which hands what it did to the display.
void waitForItsThread(HWND window) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result);
}

// The picture sent to the service never holds the HUD or the buddy: where the
// system leaves them out of captures, and where it will not (Wine), by their
// threads taking them off the screen while it is taken. A picture taken while
// "Working on it" and the thinking spinner show is the picture of the screen
// once both are gone, and both are on the screen again after it.
TEST(WinCaptureExclusion, APictureHoldsNoneOfTheHudsOrTheBuddysPixels) {
    if (!haveDisplay()) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    startGdiplusOnce();
    const ScreenRect s = screenRect();
    SetCursorPos(400, 400);
    showStatusHud(2, "Working on it");
    setCursorBuddyState(3);  // the thinking spinner beside the pointer
    HWND hud = statusHudWindow(), buddy = cursorBuddyWindow();
    ASSERT_TRUE(hud);
    ASSERT_TRUE(buddy);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hud, MONITOR_DEFAULTTOPRIMARY), &info));
    // Both drawn on the screen, the HUD slid in and the buddy beside the pointer.
    Shot shown;
    const bool bothShown = untilScreen(s, shown, [&](const Shot& sh) {
        if (!IsWindowVisible(hud) || !IsWindowVisible(buddy)) return false;
        const ScreenRect h = windowRect(hud), b = windowRect(buddy);
        return h.left == statusHudX(info.rcWork.right, 1) && sh.finds(h, 0xECF3FF, 60) && sh.finds(b, 0x2E86FF, 40);
    });
    keepPng(shown, "capture-overlays-shown.png");
    ASSERT_TRUE(bothShown) << "the HUD and the buddy's spinner never showed: HUD at " << windowRect(hud).left
                           << " visible " << IsWindowVisible(hud) << ", buddy visible " << IsWindowVisible(buddy);

    // Two pictures, the second asked before the first's windows came back:
    // the picture does not wait for them, their threads show them again as
    // they get to it, and the second picture finds them shown and takes
    // them off again.
    Shot picture, next;
    ASSERT_TRUE(takePicture({400, 400}, picture));
    ASSERT_TRUE(takePicture({400, 400}, next));
    keepPng(picture, "capture-picture.png");
    keepPng(next, "capture-next-picture.png");
    waitForItsThread(hud);
    waitForItsThread(buddy);
    EXPECT_TRUE(IsWindowVisible(hud)) << "the HUD was not shown again after the picture";
    EXPECT_TRUE(IsWindowVisible(buddy)) << "the buddy was not shown again after the picture";

    // The same screen with both gone.
    hideStatusHud();
    setCursorBuddyState(0);
    Shot gone;
    ASSERT_TRUE(untilScreen(s, gone, [&](const Shot&) { return !IsWindowVisible(hud) && !IsWindowVisible(buddy); }));
    waitForItsThread(hud);
    waitForItsThread(buddy);
    ASSERT_TRUE(gone.take(s));
    keepPng(gone, "capture-overlays-gone.png");
    const Differences overlays = differences(shown, gone);
    ASSERT_GT(overlays.count, 1000) << "the HUD and the buddy made no difference to the screen";
    for (const Shot* taken : {&picture, &next}) {
        const Differences left = differences(*taken, gone);
        EXPECT_EQ(left.count, 0) << (taken == &next ? "the second" : "the first")
                                 << " picture differs from the screen without them at " << left.around.left << ","
                                 << left.around.top << " - " << left.around.right << "," << left.around.bottom;
    }
}

// A plain layered window of a thread of its own, kept out of pictures as the
// overlays are; its procedure lets a test stand between its thread and the
// hide a picture asks of it.
class CurtainedTestWindow {
public:
    // `onHide` runs on the window's thread as the window is being hidden.
    CurtainedTestWindow(RECT at, std::uint32_t colour, std::function<void()> onHide)
        : onHide_(std::move(onHide)), thread_([this, at, colour] { run(at, colour); }) {
        made_.get_future().wait();
    }
    ~CurtainedTestWindow() {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<CurtainedTestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == WM_WINDOWPOSCHANGING && lp &&
            (reinterpret_cast<const WINDOWPOS*>(lp)->flags & SWP_HIDEWINDOW) && self->onHide_)
            self->onHide_();
        if (msg == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    void run(RECT at, std::uint32_t colour) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TamselCurtainedTestWindow";
        RegisterClassW(&wc);
        HWND w = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName,
                                 L"", WS_POPUP, at.left, at.top, at.right - at.left, at.bottom - at.top, nullptr,
                                 nullptr, wc.hInstance, nullptr);
        if (w && surface_.ensure(at.right - at.left, at.bottom - at.top)) {
            for (std::int32_t i = 0; i < surface_.w * surface_.h; ++i) surface_.bits[i] = 0xFF000000u | colour;
            SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            pushLayered(w, surface_, at.left, at.top, 255);
            ShowWindow(w, SW_SHOWNOACTIVATE);
            excludeFromCapture(w, &surface_);
            window_ = w;
        }
        made_.set_value();
        MSG m;
        while (window_ && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    }

    std::function<void()> onHide_;
    LayeredSurface surface_;
    HWND window_ = nullptr;
    std::promise<void> made_;
    std::thread thread_;
};

// A picture asks every window's thread to take its window off at once and
// waits for the last answer, not for each in turn: here the first window's
// thread can hide it only once the second window's thread has been asked.
// Asked one after another, the first would not answer within the picture's
// bound and its area would be covered instead of taken off.
TEST(WinCaptureExclusion, EveryWindowsThreadIsAskedAtOnce) {
    if (!haveDisplay()) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    UniqueHandle secondAsked(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(secondAsked);
    // Bound for a hang: far past the picture's own bound for an answer.
    CurtainedTestWindow first({300, 300, 420, 380}, 0xD02060,
                              [&] { WaitForSingleObject(secondAsked.get(), 30000); });
    CurtainedTestWindow second({500, 300, 620, 380}, 0x20D060, [&] { SetEvent(secondAsked.get()); });
    ASSERT_TRUE(first.window());
    ASSERT_TRUE(second.window());
    const ScreenRect s = screenRect();
    Shot shown;
    ASSERT_TRUE(untilScreen(s, shown, [&](const Shot& sh) {
        return sh.rgb(360, 340) == 0xD02060 && sh.rgb(560, 340) == 0x20D060;
    })) << "the two windows never showed";

    Shot picture;
    ASSERT_TRUE(takePicture({400, 400}, picture));
    keepPng(picture, "capture-two-threads.png");

    // The same screen with both gone.
    waitForItsThread(first.window());
    waitForItsThread(second.window());
    ShowWindow(first.window(), SW_HIDE);
    ShowWindow(second.window(), SW_HIDE);
    Shot gone;
    ASSERT_TRUE(untilScreen(s, gone, [&](const Shot& sh) {
        return sh.rgb(360, 340) != 0xD02060 && sh.rgb(560, 340) != 0x20D060;
    }));
    waitForItsThread(first.window());
    waitForItsThread(second.window());
    ASSERT_TRUE(gone.take(s));
    const Differences left = differences(picture, gone);
    EXPECT_EQ(left.count, 0) << "the picture differs from the screen without them at " << left.around.left << ","
                             << left.around.top << " - " << left.around.right << "," << left.around.bottom;
}

// The top-level windows of this process whose class is `name`.
std::vector<HWND> ownWindowsOfClass(const wchar_t* name) {
    struct Search {
        const wchar_t* name;
        std::vector<HWND> found;
    } search{name, {}};
    EnumWindows(
        [](HWND window, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            wchar_t cls[128] = L"";
            GetClassNameW(window, cls, 128);
            if (process == GetCurrentProcessId() && std::wcscmp(cls, s->name) == 0) s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

const wchar_t* const kOverlayClasses[] = {L"TamselEdgeGlow",           L"TamselEdgeGlowPill", L"TamselStatusHud",
                                          L"TamselStatusHudIndicator", L"TamselCursorBuddy",  L"TamselAssistantOverlay"};

std::string narrow(const wchar_t* text) {
    std::string out;
    for (const wchar_t* c = text; *c; ++c) out.push_back(static_cast<char>(*c));
    return out;
}

// Quitting: the owner's stop ends every overlay thread while it draws, each
// closing its windows on the way out, and a show afterwards does nothing. A
// program entry of its own: after it no overlay shows in that process again.
TEST(OverlayQuit, StoppingTheOwnerEndsEveryOverlayThreadAndClosesItsWindows) {
    if (!haveDisplay()) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    startGdiplusOnce();
    ThreadOwner owner;
    struct Installed {
        explicit Installed(ThreadOwner* o) { installThreadOwner(o); }
        ~Installed() { installThreadOwner(nullptr); }
    } installed(&owner);
    Backdrop backdrop;
    ASSERT_TRUE(backdrop.hwnd);
    const ScreenRect s = screenRect();
    SetCursorPos(s.width() / 2, s.height() / 2);

    CaptureResult geometry;
    geometry.region = s;
    geometry.srcW = s.width();
    geometry.srcH = s.height();
    geometry.outW = s.width();
    geometry.outH = s.height();
    ReplyPointer arrow;
    arrow.type = "arrow";
    arrow.x = 500;
    arrow.y = 300;
    arrow.label = "Here";
    const std::vector<OverlayItem> items = parseOverlayAnnotations(geometry, {arrow});
    ASSERT_EQ(items.size(), 1u);

    auto showAll = [&] {
        setEdgeGlow(2);
        showStatusHud(1, "Listening");
        setCursorBuddyLevel(0.8f);
        setCursorBuddyState(2);  // listening: the bars move on every frame
        showPointers(s, items, 0);
    };
    showAll();
    // A start waits for its thread a bounded while: on a loaded host a thread
    // may report after that, so the shows are asked again once all run.
    Shot shot;
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot&) {
        return edgeGlowState().threadRunning && statusHud().running && cursorBuddy().running;
    })) << "glow " << edgeGlowState().threadRunning << " hud " << statusHud().running << " buddy "
        << cursorBuddy().running;
    showAll();
    EXPECT_EQ(owner.running(), 4u) << "the glow, the HUD, the buddy and the pointers run on the owner's threads";

    // Every overlay on the screen, the pointers still fading in and the buddy
    // animating.
    std::vector<HWND> pointers;
    ASSERT_TRUE(backdrop.until(s, shot, [&](const Shot&) {
        pointers = ownWindowsOfClass(L"TamselAssistantOverlay");
        const bool pointerShown =
            std::any_of(pointers.begin(), pointers.end(), [](HWND w) { return IsWindowVisible(w) != FALSE; });
        return pointerShown && IsWindowVisible(edgeGlowWindows().pill) && IsWindowVisible(statusHudWindow()) &&
               IsWindowVisible(cursorBuddyWindow());
    }));
    std::vector<HWND> made = pointers;
    const EdgeGlowWindows glow = edgeGlowWindows();
    made.insert(made.end(), std::begin(glow.bands), std::end(glow.bands));
    made.push_back(glow.pill);
    made.push_back(statusHudWindow());
    made.push_back(cursorBuddyWindow());
    for (const wchar_t* cls : kOverlayClasses) EXPECT_FALSE(ownWindowsOfClass(cls).empty()) << narrow(cls);

    const std::vector<std::string> left = owner.stop(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    std::string names;
    for (const auto& n : left) names += n + " ";
    EXPECT_TRUE(left.empty()) << "still running: " << names;
    EXPECT_EQ(owner.running(), 0u);
    EXPECT_FALSE(edgeGlowState().threadRunning);
    EXPECT_FALSE(statusHud().running);
    EXPECT_FALSE(cursorBuddy().running);
    for (HWND window : made) EXPECT_FALSE(IsWindow(window));
    for (const wchar_t* cls : kOverlayClasses) EXPECT_TRUE(ownWindowsOfClass(cls).empty()) << narrow(cls);

    // Shows after the quit do nothing: no thread, no window.
    setEdgeGlowTint(1);
    setEdgeGlow(1);
    showStatusHud(2, "Working");
    setStatusHudMuted(true);
    setCursorBuddyState(1);
    setCursorBuddyTarget(400, 400, "There");
    showPointers(s, items, 0);
    hidePointers();
    hideStatusHud();
    setEdgeGlow(0);
    backdrop.pump();
    EXPECT_EQ(owner.running(), 0u);
    EXPECT_FALSE(edgeGlowState().threadRunning);
    EXPECT_FALSE(statusHud().running);
    EXPECT_FALSE(cursorBuddy().running);
    for (const wchar_t* cls : kOverlayClasses) EXPECT_TRUE(ownWindowsOfClass(cls).empty()) << narrow(cls);
}

}  // namespace
}  // namespace tamsel
