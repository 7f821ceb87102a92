#include <windows.h>

#include <objbase.h>
#include <gdiplus.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stop_token>

#include "base/apartment.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "overlay/edge_glow.h"
#include "overlay/overlay_windows_win.h"

namespace tamsel {

namespace {

// The glow thread's own state; what it holds of windows and GDI goes when the
// thread ends.
struct GlowThread {
    EdgeGlowModel model;
    // The border's four band windows (top, bottom, left, right); the first
    // carries the frame timer.
    HWND bands[4] = {};
    // The pill: its body and words in one window, with a hole where the
    // bars move, and the bars' strip in a small window of its own that
    // fills the hole exactly. A frame of the bars copies only that strip;
    // the pill's window is pushed only for a new tint or fade level.
    HWND pill = nullptr, pillBars = nullptr;
    WindowTimer frameTimer;
    std::uint32_t timerMs = 0;  // the frame timer's period while it runs
    std::atomic<HWND> bandsSeen[4] = {}, pillSeen{nullptr}, pillBarsSeen{nullptr};
    LayeredSurface bandSurfaces[4], pillSurface, pillBarsSurface;
    std::array<ScreenRect, 4> bandRects{};
    int ringsTint = -1;
    ScreenRect ringsRect{0, 0, -1, -1};
    GlowPushed pushed;  // what the band windows hold
    BgraImage pillStatic, pillFrame;
    int pillTint = -1;
    int pillPushedAlpha = -1;  // the constant alpha the pill's window holds
    bool pillOnScreen = false;
    std::atomic<std::uint64_t> frames{0}, messages{0};
    std::atomic<bool> ticking{false};  // the frame timer runs
};

GlowThread& glowThread() {
    static GlowThread thread;
    return thread;
}

LRESULT CALLBACK edgeGlowWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

void hidePill(GlowThread& t) {
    if (t.pill) ShowWindow(t.pill, SW_HIDE);
    if (t.pillBars) ShowWindow(t.pillBars, SW_HIDE);
    t.pillOnScreen = false;
}

void hideGlowWindows(GlowThread& t) {
    t.frameTimer.kill();
    t.timerMs = 0;
    t.ticking = false;
    for (HWND band : t.bands)
        if (band) ShowWindow(band, SW_HIDE);
    t.pushed = GlowPushed{};
    hidePill(t);
}

// The next frame at `ms` from now, on a timer of that period (set again only
// when the period changes); none while nothing moves.
void scheduleGlowFrame(GlowThread& t, std::uint32_t ms) {
    if (ms == kOverlayNoFrame) {
        t.frameTimer.kill();
        t.timerMs = 0;
    } else if (ms != t.timerMs || !t.frameTimer.running()) {
        t.timerMs = t.frameTimer.set(t.bands[0], 1, ms) ? ms : 0;
    }
    t.ticking = t.frameTimer.running();
}

HWND makeLayeredWindow(const wchar_t* className, const ScreenRect& r) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = edgeGlowWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassW(&wc);  // already registered on a later call: fine
    return CreateWindowExW(WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE,
                           className, L"", WS_POPUP, r.left, r.top, std::max(r.width(), 1), std::max(r.height(), 1),
                           nullptr, nullptr, wc.hInstance, nullptr);
}

// The pill's body, halo, border and text, drawn once per tint with GDI+.
void paintPillStatic(GlowThread& t, int tint) {
    LayeredSurface s;
    if (!s.ensure(kPillWindowW, kPillWindowH)) return;
    s.clear();
    {
        SurfaceGraphics drawing(s);
        Gdiplus::Graphics& g = drawing.g;
        const GlowColours c = edgeGlowColours(tint);
        const float x = kPillInset, y = kPillInset;
        Gdiplus::GraphicsPath path;
        addRoundedRectPath(path, x - 6, y - 6, 188, 50, 25);
        Gdiplus::SolidBrush halo(rgbAlpha(c.c3, 70 / 255.0f));
        g.FillPath(&halo, &path);
        addRoundedRectPath(path, x, y, 176, 38, 19);
        Gdiplus::SolidBrush body(rgbAlpha(0x141A28, 235 / 255.0f));
        g.FillPath(&body, &path);
        Gdiplus::LinearGradientBrush edge(Gdiplus::PointF(x, y), Gdiplus::PointF(x + 176, y + 38), rgbAlpha(c.c2, 1),
                                          rgbAlpha(c.c1, 1));
        Gdiplus::Pen border(&edge, 1.2f);
        g.DrawPath(&border, &path);
        if (auto font = overlayFont(L"Segoe UI", 11, Gdiplus::FontStyleBold)) {
            Gdiplus::SolidBrush text(rgbAlpha(0xDFE8FF, 1));
            g.DrawString(L"Listening\u2026", -1, font.get(), Gdiplus::PointF(x + 66, y + 9), &text);
        }
    }
    surfaceToImage(s, t.pillStatic);
    t.pillTint = tint;
}

void renderPill(GlowThread& t, float opacity, double seconds) {
    const int tint = edgeGlowState().tint;
    const PillBarsArea bars = edgeGlowPillBarsArea();
    if (!t.pill || !t.pillBars || !t.pillSurface.ensure(kPillWindowW, kPillWindowH) ||
        !t.pillBarsSurface.ensure(bars.width, bars.height))
        return;
    bool full = false;
    if (t.pillTint != tint || t.pillStatic.px.empty()) {
        paintPillStatic(t, tint);
        t.pillFrame = t.pillStatic;
        full = true;
    }
    if (t.pillStatic.px.empty()) return;
    const ScreenRect r = edgeGlowPillRect(t.model.rect);
    const BYTE alpha = static_cast<BYTE>(opacity * 255);
    if (full) {
        // The pill's window holds everything but the bars' strip.
        t.pillSurface.copyRows(t.pillStatic, 0, kPillWindowH);
        for (int y = bars.top; y < bars.top + bars.height; ++y)
            std::memset(t.pillSurface.bits + static_cast<std::size_t>(y) * kPillWindowW + bars.left, 0,
                        static_cast<std::size_t>(bars.width) * 4);
    }
    if (full || alpha != t.pillPushedAlpha)
        t.pillPushedAlpha = pushLayered(t.pill, t.pillSurface, r.left, r.top, alpha) ? alpha : -1;
    // Only the bars' strip changes from frame to frame: the pill's pixels
    // there with the bars over them.
    for (int y = bars.top; y < bars.top + bars.height; ++y)
        for (int x = bars.left; x < bars.left + bars.width; ++x)
            t.pillFrame.px[static_cast<std::size_t>(y) * kPillWindowW + x] = t.pillStatic.at(x, y);
    drawEdgeGlowPillBars(t.pillFrame, tint, seconds);
    for (int y = 0; y < bars.height; ++y)
        std::memcpy(t.pillBarsSurface.bits + static_cast<std::size_t>(y) * bars.width,
                    t.pillFrame.px.data() + static_cast<std::size_t>(bars.top + y) * kPillWindowW + bars.left,
                    static_cast<std::size_t>(bars.width) * 4);
    pushLayered(t.pillBars, t.pillBarsSurface, r.left + bars.left, r.top + bars.top, alpha);
    if (!t.pillOnScreen) {
        ShowWindow(t.pill, SW_SHOWNOACTIVATE);
        ShowWindow(t.pillBars, SW_SHOWNOACTIVATE);
        t.pillOnScreen = true;
    }
}

// The rings of this monitor's size and tint, drawn once and cut into the
// band surfaces, which are then left alone until either changes.
bool cutBands(GlowThread& t, const ScreenRect& r, int tint) {
    BgraImage rings;
    rasteriseEdgeGlow(rings, r.width(), r.height(), tint);
    t.bandRects = edgeGlowBands(r.width(), r.height());
    for (int b = 0; b < 4; ++b) {
        const ScreenRect& band = t.bandRects[b];
        LayeredSurface& s = t.bandSurfaces[b];
        if (band.width() <= 0 || band.height() <= 0) {
            s.release();
            continue;
        }
        if (!s.ensure(band.width(), band.height())) return false;
        for (std::int32_t y = 0; y < band.height(); ++y)
            std::memcpy(s.bits + static_cast<std::size_t>(y) * s.w,
                        rings.px.data() + static_cast<std::size_t>(band.top + y) * rings.w + band.left,
                        static_cast<std::size_t>(s.w) * 4);
    }
    t.ringsTint = tint;
    t.ringsRect = r;
    return true;
}

// Draws the frame due now and sets the timer for the next one: the glow
// alone, faded in, wakes only when its pulse changes the windows' alpha.
void renderEdgeGlow(GlowThread& t) {
    const ScreenRect& r = t.model.rect;
    if (!t.bands[0] || r.width() <= 0 || r.height() <= 0) return;
    const std::uint64_t now = GetTickCount64();
    const double seconds = (now - t.model.showStart) / 1000.0;
    const float opacity = edgeGlowOpacity(t.model, now);
    const int tint = edgeGlowState().tint;
    if (tint != t.ringsTint || !(r == t.ringsRect)) {
        if (!cutBands(t, r, tint)) {  // no DIB: skip the frame
            t.ringsRect = {0, 0, -1, -1};
            return;
        }
        t.pushed = GlowPushed{};
    }
    // The pixels go to the bands only for a new monitor, tint or fade level;
    // the pulse sets only the constant alpha, and a frame that changes
    // neither sends nothing.
    const GlowFrame frame = edgeGlowFrameStep(t.pushed, r, tint, opacity, edgeGlowPulse(seconds));
    if (frame.push != GlowPush::None) {
        bool ok = true;
        for (int b = 0; b < 4; ++b) {
            const ScreenRect& band = t.bandRects[b];
            if (!t.bands[b] || !t.bandSurfaces[b].dc) continue;
            ok = (frame.push == GlowPush::Pixels
                      ? pushLayered(t.bands[b], t.bandSurfaces[b], r.left + band.left, r.top + band.top, frame.alpha)
                      : setLayeredAlpha(t.bands[b], frame.alpha)) &&
                 ok;
        }
        if (!ok) t.pushed = GlowPushed{};
        ++t.frames;
    }
    if (edgeGlowPillWanted(t.model) && opacity > 0.05f) {
        renderPill(t, opacity, seconds);
        if (frame.push == GlowPush::None) ++t.frames;
    } else if (t.pillOnScreen) {
        hidePill(t);
    }
    scheduleGlowFrame(t, edgeGlowNextFrameMs(t.model, t.pushed, now));
}

bool createEdgeGlowWindow(GlowThread& t, const ScreenRect& rect, bool withPill) {
    const std::array<ScreenRect, 4> bands = edgeGlowBands(rect.width(), rect.height());
    for (int b = 0; b < 4; ++b) {
        const ScreenRect at{rect.left + bands[b].left, rect.top + bands[b].top, rect.left + bands[b].right,
                            rect.top + bands[b].bottom};
        if (!t.bands[b]) {
            t.bands[b] = makeLayeredWindow(L"TamselEdgeGlow", at);
            if (!t.bands[b]) {
                logEvent("edge glow", "window not made", static_cast<std::int64_t>(GetLastError()));
                return false;
            }
            t.bandsSeen[b] = t.bands[b];
            excludeFromCapture(t.bands[b], &t.bandSurfaces[b]);
        } else {
            SetWindowPos(t.bands[b], HWND_TOPMOST, at.left, at.top, std::max(at.width(), 1), std::max(at.height(), 1),
                         SWP_NOACTIVATE);
        }
    }
    const ScreenRect p = edgeGlowPillRect(rect);
    const PillBarsArea bars = edgeGlowPillBarsArea();
    const ScreenRect barsAt{p.left + bars.left, p.top + bars.top, p.left + bars.left + bars.width,
                            p.top + bars.top + bars.height};
    if (!t.pill) {
        t.pill = makeLayeredWindow(L"TamselEdgeGlowPill", p);
        t.pillSeen = t.pill;
        excludeFromCapture(t.pill, &t.pillSurface, &t.pillOnScreen);
    } else {
        SetWindowPos(t.pill, HWND_TOPMOST, p.left, p.top, p.width(), p.height(), SWP_NOACTIVATE);
    }
    if (!t.pillBars) {
        t.pillBars = makeLayeredWindow(L"TamselEdgeGlowPill", barsAt);
        t.pillBarsSeen = t.pillBars;
        excludeFromCapture(t.pillBars, &t.pillBarsSurface, &t.pillOnScreen);
    } else {
        SetWindowPos(t.pillBars, HWND_TOPMOST, barsAt.left, barsAt.top, barsAt.width(), barsAt.height(),
                     SWP_NOACTIVATE);
    }
    edgeGlowOnShow(t.model, rect, withPill, GetTickCount64());
    renderEdgeGlow(t);
    for (int b = 0; b < 4; ++b)
        if (t.bandSurfaces[b].dc) ShowWindow(t.bands[b], SW_SHOWNOACTIVATE);
    return true;
}

// As the thread ends: its timer, windows and surfaces go with it.
void closeGlowWindows(GlowThread& t) {
    hideGlowWindows(t);
    for (HWND& band : t.bands) {
        if (band) DestroyWindow(band);
        band = nullptr;
    }
    if (t.pill) DestroyWindow(t.pill);
    if (t.pillBars) DestroyWindow(t.pillBars);
    t.pill = t.pillBars = nullptr;
    t.pillBarsSurface.release();
    for (LayeredSurface& s : t.bandSurfaces) s.release();
    t.pillSurface.release();
    t.ringsTint = -1;
    t.ringsRect = {0, 0, -1, -1};
    t.pillTint = -1;
    t.pillStatic = {};
    t.pillFrame = {};
    t.model = EdgeGlowModel{};
}

ScreenRect monitorUnderPointer() {
    POINT p{0, 0};
    GetCursorPos(&p);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    HMONITOR monitor = MonitorFromPoint(p, MONITOR_DEFAULTTOPRIMARY);
    if (monitor && GetMonitorInfoW(monitor, &info))
        return {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

LRESULT CALLBACK edgeGlowWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    GlowThread& t = glowThread();
    switch (msg) {
        case WM_NCHITTEST: return HTTRANSPARENT;
        case WM_TIMER:
            if (wp == 1 && hwnd == t.bands[0]) {
                if (edgeGlowOnTimer(t.model, GetTickCount64())) {
                    renderEdgeGlow(t);
                } else {
                    hideGlowWindows(t);
                }
            }
            return 0;
        case WM_DISPLAYCHANGE:
            if (hwnd == t.bands[0]) {  // every top-level window hears it: once is enough
                edgeGlowOnDisplayChange(t.model);
                hideGlowWindows(t);
            }
            return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void edgeGlowThreadLoop(std::stop_token stop) {
    EdgeGlowState& state = edgeGlowState();
    GlowThread& t = glowThread();
    const bool apartment = enterThreadApartment();
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
    const DWORD self = GetCurrentThreadId();
    state.threadId = self;
    // At quit the loop below ends on WM_QUIT.
    std::stop_callback quit(stop, [self] { PostThreadMessageW(self, WM_QUIT, 0, 0); });
    state.threadRunning = true;
    state.gate.report(true);
    while (!stop.stop_requested() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ++t.messages;  // each message is one wake-up of the thread
        if (!msg.hwnd && msg.message == kEdgeGlowShow) {
            createEdgeGlowWindow(t, monitorUnderPointer(), msg.wParam != 0);
        } else if (!msg.hwnd && msg.message == kEdgeGlowHide) {
            edgeGlowOnHide(t.model, GetTickCount64());
            if (t.model.timer) {
                scheduleGlowFrame(t, kGlowFrameMs);
            } else if (t.bands[0]) {
                hideGlowWindows(t);
            }
        } else if (!msg.hwnd && msg.message == kEdgeGlowRepaint) {
            if (edgeGlowRepaintWanted(t.model)) createEdgeGlowWindow(t, t.model.rect, t.model.withPill);
        } else {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // A show after this finds no thread running and does nothing.
    state.threadRunning = false;
    closeGlowWindows(t);
    leaveThreadApartment(apartment);
}

}  // namespace

void requestEdgeGlowRepaint() {
    auto& glow = edgeGlowState();
    if (glow.threadRunning && glow.threadId) PostThreadMessageW(glow.threadId, kEdgeGlowRepaint, 0, 0);
}

void setEdgeGlow(int mode) {
    EdgeGlowState& state = edgeGlowState();
    edgeGlowCommand(state, mode,
                    {[&state] {
                         glowThread();  // made before the thread that uses it
                         if (!startOverlayThread("edge glow", edgeGlowThreadLoop)) state.gate.report(false);
                     },
                     [&state](std::uint32_t message, std::uintptr_t wParam) {
                         PostThreadMessageW(state.threadId, message, static_cast<WPARAM>(wParam), 0);
                     }});
}

OverlayThreadStats edgeGlowStats() {
    const GlowThread& t = glowThread();
    return {edgeGlowState().threadId.load(), t.messages.load(), t.frames.load(), false, t.ticking.load()};
}

EdgeGlowWindows edgeGlowWindows() {
    const GlowThread& t = glowThread();
    EdgeGlowWindows out;
    for (int b = 0; b < 4; ++b) out.bands[b] = t.bandsSeen[b].load();
    out.pill = t.pillSeen.load();
    out.pillBars = t.pillBarsSeen.load();
    return out;
}

}  // namespace tamsel
