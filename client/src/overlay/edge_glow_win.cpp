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
    HWND pill = nullptr;
    WindowTimer frameTimer;
    std::atomic<HWND> bandsSeen[4] = {}, pillSeen{nullptr};
    LayeredSurface bandSurfaces[4], pillSurface;
    std::array<ScreenRect, 4> bandRects{};
    int ringsTint = -1;
    ScreenRect ringsRect{0, 0, -1, -1};
    GlowPushed pushed;  // what the band windows hold
    BgraImage pillStatic, pillFrame;
    int pillTint = -1;
    bool pillOnScreen = false;
    std::atomic<std::uint64_t> frames{0}, messages{0};
};

GlowThread& glowThread() {
    static GlowThread thread;
    return thread;
}

LRESULT CALLBACK edgeGlowWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

void hideGlowWindows(GlowThread& t) {
    t.frameTimer.kill();
    for (HWND band : t.bands)
        if (band) ShowWindow(band, SW_HIDE);
    t.pushed = GlowPushed{};
    if (t.pill) ShowWindow(t.pill, SW_HIDE);
    t.pillOnScreen = false;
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
    if (!t.pill || !t.pillSurface.ensure(kPillWindowW, kPillWindowH)) return;
    bool full = false;
    if (t.pillTint != tint || t.pillStatic.px.empty()) {
        paintPillStatic(t, tint);
        t.pillFrame = t.pillStatic;
        full = true;
    }
    if (t.pillStatic.px.empty()) return;
    // Only the bars' strip changes from frame to frame.
    const PillBarsArea bars = edgeGlowPillBarsArea();
    for (int y = bars.top; y < bars.top + bars.height; ++y)
        for (int x = bars.left; x < bars.left + bars.width; ++x)
            t.pillFrame.px[static_cast<std::size_t>(y) * kPillWindowW + x] = t.pillStatic.at(x, y);
    drawEdgeGlowPillBars(t.pillFrame, tint, seconds);
    if (full) {
        t.pillSurface.copyRows(t.pillFrame, 0, kPillWindowH);
    } else {
        t.pillSurface.copyRows(t.pillFrame, bars.top, bars.top + bars.height);
    }
    const ScreenRect r = edgeGlowPillRect(t.model.rect);
    RECT dirty{bars.left, bars.top, bars.left + bars.width, bars.top + bars.height};
    pushLayered(t.pill, t.pillSurface, r.left, r.top, static_cast<BYTE>(opacity * 255), full ? nullptr : &dirty);
    if (!t.pillOnScreen) {
        ShowWindow(t.pill, SW_SHOWNOACTIVATE);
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

void renderEdgeGlow(GlowThread& t) {
    const ScreenRect& r = t.model.rect;
    if (!t.bands[0] || r.width() <= 0 || r.height() <= 0) return;
    ++t.frames;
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
    }
    if (edgeGlowPillWanted(t.model) && opacity > 0.05f) {
        renderPill(t, opacity, seconds);
    } else if (t.pill && t.pillOnScreen) {
        ShowWindow(t.pill, SW_HIDE);
        t.pillOnScreen = false;
    }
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
    if (!t.pill) {
        t.pill = makeLayeredWindow(L"TamselEdgeGlowPill", edgeGlowPillRect(rect));
        t.pillSeen = t.pill;
        excludeFromCapture(t.pill, &t.pillSurface, &t.pillOnScreen);
    } else {
        ScreenRect p = edgeGlowPillRect(rect);
        SetWindowPos(t.pill, HWND_TOPMOST, p.left, p.top, p.width(), p.height(), SWP_NOACTIVATE);
    }
    edgeGlowOnShow(t.model, rect, withPill, GetTickCount64());
    renderEdgeGlow(t);
    for (int b = 0; b < 4; ++b)
        if (t.bandSurfaces[b].dc) ShowWindow(t.bands[b], SW_SHOWNOACTIVATE);
    t.frameTimer.set(t.bands[0], 1, kGlowFrameMs);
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
    t.pill = nullptr;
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
                t.frameTimer.set(t.bands[0], 1, kGlowFrameMs);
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
    return {edgeGlowState().threadId.load(), t.messages.load(), t.frames.load(), false};
}

EdgeGlowWindows edgeGlowWindows() {
    const GlowThread& t = glowThread();
    EdgeGlowWindows out;
    for (int b = 0; b < 4; ++b) out.bands[b] = t.bandsSeen[b].load();
    out.pill = t.pillSeen.load();
    return out;
}

}  // namespace tamsel
