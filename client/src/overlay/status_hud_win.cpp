#include <windows.h>
#include <windowsx.h>

#include <objbase.h>
#include <gdiplus.h>

#include <cmath>
#include <cstring>
#include <stop_token>

#include "base/text.h"
#include "overlay/overlay_windows_win.h"
#include "overlay/status_hud.h"

namespace tamsel {

namespace {

using namespace Gdiplus;

// The HUD thread's own state; its windows and surfaces go when the thread
// ends. The indicator, the one part that moves, is a small window of its own owned
// by (so always above) the panel's: a frame copies only its pixels, and the
// panel's only when its words or buttons change.
struct HudThread : OverlayWindowThread {
    LayeredSurface surface;  // everything but the indicator, for the key below
    std::string staticKey;
    HWND indicatorWindow = nullptr;
    LayeredSurface indicatorSurface;
    BgraImage indicator, shownIndicator;  // this frame's and the one on screen
    std::int32_t pushedX = 0, pushedY = 0, indicatorX = 0, indicatorY = 0;
    bool pushed = false, indicatorPushed = false, indicatorShown = false;
};

HudThread& hudThread() {
    static HudThread thread;
    return thread;
}

void fillCircle(Graphics& g, const Color& colour, float cx, float cy, float r) {
    SolidBrush brush(colour);
    g.FillEllipse(&brush, cx - r, cy - r, 2 * r, 2 * r);
}

void drawButton(Graphics& g, const HudRect& r, int glyph, bool muted) {
    if (r.empty()) return;
    const float cx = (r.left + r.right) / 2.0f, cy = (r.top + r.bottom) / 2.0f, rad = (r.right - r.left) / 2.0f;
    fillCircle(g, muted && glyph == 1 ? argb(0x40FF5C58) : argb(0x26FFFFFF), cx, cy, rad);
    Pen pen(glyph == 1 && muted ? argb(kHudMutedRed) : argb(0xFFE6EDF7), 1.6f);
    pen.SetStartCap(LineCapRound);
    pen.SetEndCap(LineCapRound);
    switch (glyph) {
        case 0:  // collapse: a bar
            g.DrawLine(&pen, cx - 5, cy + 3, cx + 5, cy + 3);
            break;
        case 1: {  // microphone: capsule, cup and stand; struck through when muted
            GraphicsPath path;
            addRoundedRectPath(path, cx - 2.5f, cy - 7, 5, 9, 2.5f);
            g.DrawPath(&pen, &path);
            g.DrawArc(&pen, cx - 5, cy - 5, 10.0f, 9.0f, 0.0f, 180.0f);
            g.DrawLine(&pen, cx, cy + 4, cx, cy + 7);
            if (muted) g.DrawLine(&pen, cx - 6, cy - 6, cx + 6, cy + 6);
            break;
        }
        case 2:  // close: a cross
            g.DrawLine(&pen, cx - 4, cy - 4, cx + 4, cy + 4);
            g.DrawLine(&pen, cx - 4, cy + 4, cx + 4, cy - 4);
            break;
        default:  // expand: a chevron
            g.DrawLine(&pen, cx + 2, cy - 4, cx - 2, cy);
            g.DrawLine(&pen, cx - 2, cy, cx + 2, cy + 4);
    }
}

void drawMark(Graphics& g, float cx, float cy) {
    fillCircle(g, argb(0x552E86FF), cx, cy, 8);
    fillCircle(g, argb(kHudAccent), cx, cy, 5);
}

// Everything but the indicator: shadow, panel, mark, name, label, detail or
// hint and the buttons.
void paintStatic(Graphics& g, bool compact, bool muted, std::int32_t state, const std::wstring& text) {
    const HudLayout l = statusHudLayout(compact);
    const float px = static_cast<float>(l.panel.left), py = static_cast<float>(l.panel.top);
    const float pw = static_cast<float>(l.panel.right - l.panel.left), ph = static_cast<float>(l.panel.bottom - l.panel.top);
    GraphicsPath path;
    for (int b = 4; b >= 1; --b) {
        addRoundedRectPath(path, px - 2.0f * b, py + 3 - 2.0f * b, pw + 4.0f * b, ph + 4.0f * b, 16.0f + 2 * b);
        SolidBrush shadow(Color(static_cast<BYTE>(20 - 3 * b), 0, 0, 0));
        g.FillPath(&shadow, &path);
    }
    addRoundedRectPath(path, px, py, pw, ph, 16);
    SolidBrush panel(Color(0xEC, 0x0B, 0x10, 0x1A));
    g.FillPath(&panel, &path);
    Pen outline(Color(0x34, 0xFF, 0xFF, 0xFF), 1);
    g.DrawPath(&outline, &path);
    if (compact) {
        drawMark(g, 190, 75);
        drawButton(g, l.expand, 3, muted);
        drawButton(g, l.mic, 1, muted);
        return;
    }
    drawMark(g, 34, 25);
    if (auto font = overlayFont(L"Segoe UI Semibold", 10, FontStyleRegular)) {
        SolidBrush name(argb(0xFFECF3FF));
        g.DrawString(L"Tamsel", -1, font.get(), PointF(46, 18), &name);
    }
    if (auto font = overlayFont(L"Segoe UI Semibold", 11.5f, FontStyleRegular)) {
        SolidBrush label(argb(statusHudLabelColour(muted)));
        g.DrawString(utf8ToWideText(statusHudLabel(state, muted)).c_str(), -1, font.get(), PointF(52, 46), &label);
    }
    if (!text.empty()) {
        if (auto font = overlayFont(L"Segoe UI", 10.5f, FontStyleRegular)) {
            SolidBrush detail(argb(kHudDetailText));
            StringFormat format;
            format.SetTrimming(StringTrimmingEllipsisCharacter);
            g.DrawString(text.c_str(), static_cast<INT>(std::min<std::size_t>(text.size(), 2000)), font.get(),
                         RectF(30, 68, 274, 66), &format, &detail);
        }
    } else if (auto font = overlayFont(L"Segoe UI", 10.5f, FontStyleItalic)) {
        SolidBrush hint(argb(kHudHintText));
        g.DrawString(utf8ToWideText(statusHudHint(muted)).c_str(), -1, font.get(), PointF(30, 72), &hint);
    }
    drawButton(g, l.collapse, 0, muted);
    drawButton(g, l.mic, 1, muted);
    drawButton(g, l.close, 2, muted);
}

// Draws and pushes only what changed since the last frame: the panel for
// new words, buttons or view, the indicator when its pixels differ, and a
// move of either window alone when only the place changed. A frame that
// changed anything counts in the clock's frames. `muted` is the one the
// frame's clock was chosen by: what is drawn is what the clock expects.
void statusHudRender(HudThread& t, StatusHud& hud, bool muted) {
    std::int32_t state;
    std::wstring text;
    bool compact;
    hud.shared.with([&](const HudShared& s) {
        state = s.state;
        text = utf8ToWideText(s.text);
        compact = s.compact;
    });
    if (!t.surface.ensure(kHudWidth, kHudHeight) || !t.indicatorSurface.ensure(kHudIndicatorBox, kHudIndicatorBox))
        return;  // no DIB: skip the frame
    bool changed = false;
    std::string key = std::to_string(compact) + std::to_string(muted) + std::to_string(state) + "|" + wideTextToUtf8(text);
    if (key != t.staticKey || !t.pushed) {
        t.surface.clear();
        {
            SurfaceGraphics drawing(t.surface);
            paintStatic(drawing.g, compact, muted, state, text);
        }
        t.pushed = pushLayered(t.window, t.surface, hud.x, hud.y, 255);
        t.staticKey = t.pushed ? key : std::string();
        t.pushedX = hud.x;
        t.pushedY = hud.y;
        changed = true;
    } else if (hud.x != t.pushedX || hud.y != t.pushedY) {
        moveLayered(t.window, hud.x, hud.y);
        t.pushedX = hud.x;
        t.pushedY = hud.y;
        changed = true;
    }
    const HudPoint centre = statusHudIndicatorCentre(compact);
    const std::int32_t ix = hud.x + centre.x - kHudIndicatorBox / 2, iy = hud.y + centre.y - kHudIndicatorBox / 2;
    t.indicator.reset(kHudIndicatorBox, kHudIndicatorBox);
    drawStatusHudIndicator(t.indicator, muted, state, hud.seconds);
    // A frame whose indicator is as on screen (a muted HUD's) copies nothing.
    if (!t.indicatorPushed || t.indicator.px != t.shownIndicator.px) {
        std::memcpy(t.indicatorSurface.bits, t.indicator.px.data(), t.indicator.px.size() * 4);
        t.indicatorPushed = pushLayered(t.indicatorWindow, t.indicatorSurface, ix, iy, 255);
        if (t.indicatorPushed) std::swap(t.shownIndicator, t.indicator);
        t.indicatorX = ix;
        t.indicatorY = iy;
        changed = true;
    } else if (ix != t.indicatorX || iy != t.indicatorY) {
        moveLayered(t.indicatorWindow, ix, iy);
        t.indicatorX = ix;
        t.indicatorY = iy;
        changed = true;
    }
    if (changed) ++t.clock.frames;
}

LRESULT CALLBACK statusHudWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    StatusHud& hud = statusHud();
    switch (msg) {
        case WM_NCHITTEST: {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ScreenToClient(hwnd, &p);
            const bool compact = hud.shared.with([](const HudShared& s) { return s.compact; });
            return statusHudHits(compact, p.x, p.y) ? HTCLIENT : HTTRANSPARENT;
        }
        case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
        case WM_LBUTTONUP:
            applyStatusHudClick(hud, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// As the thread ends: its windows, surfaces and timers go with it.
void closeHud(HudThread& t) {
    if (t.indicatorWindow) DestroyWindow(t.indicatorWindow);
    t.indicatorWindow = nullptr;
    t.indicatorShown = false;
    t.close();
    t.surface.release();
    t.indicatorSurface.release();
    t.staticKey.clear();
    t.pushed = t.indicatorPushed = false;
}

void statusHudThread(std::stop_token stop) {
    StatusHud& hud = statusHud();
    HudThread& t = hudThread();
    if (!t.create(L"TamselStatusHud", statusHudWndProc, WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE,
                  kHudWidth, kHudHeight, 33.3333, 33, LoadCursorW(nullptr, IDC_HAND))) {
        closeHud(t);
        hud.gate.report(false);
        return;
    }
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TamselStatusHudIndicator";
        RegisterClassW(&wc);
        // Clicks pass it to the panel beneath.
        t.indicatorWindow = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE |
                                                WS_EX_TRANSPARENT,
                                            wc.lpszClassName, L"", WS_POPUP, 0, 0, kHudIndicatorBox, kHudIndicatorBox,
                                            t.window, nullptr, wc.hInstance, nullptr);
        if (!t.indicatorWindow) {
            closeHud(t);
            hud.gate.report(false);
            return;
        }
        excludeFromCapture(t.indicatorWindow, &t.indicatorSurface, &t.indicatorShown);
    }
    excludeFromCapture(t.window, &t.surface, &t.shown);
    // At quit the wait for the next frame or a wake-up ends at once.
    std::stop_callback interrupt(stop, [&t] { t.clock.interrupt(); });
    hud.running = true;
    hud.gate.report(true);
    DWORD idleBound = INFINITE;
    while (!stop.stop_requested()) {
        const bool wasIdle = t.idle;
        float dt = t.nextFrame(64, 0.033f, 0.2f, idleBound);
        if (wasIdle) dt = 0.033f;  // time spent idle is no animation time
        hud.seconds += dt;
        hud.slide = statusHudStepSlide(hud.slide, hud.visible, dt);
        const bool muted = hud.muted;
        const std::uint32_t next = statusHudNextFrameMs(hud.visible, hud.slide, muted);
        if (next == kOverlayNoFrame) {
            if (t.indicatorShown) ShowWindow(t.indicatorWindow, SW_HIDE);
            t.indicatorShown = false;
            t.rest();
            idleBound = INFINITE;
            continue;
        }
        // Still (a muted HUD in place): the clock stops after this frame, and
        // only a look at the place wakes it until a change does.
        if (next == kHudFrameMs) {
            t.busy();
        } else {
            t.pause();
            idleBound = next;
        }
        POINT p{0, 0};
        GetCursorPos(&p);
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (GetMonitorInfoW(MonitorFromPoint(p, MONITOR_DEFAULTTOPRIMARY), &info)) work = info.rcWork;
        hud.x = statusHudX(work.right, hud.slide);
        hud.y = statusHudY(work.top, work.bottom);
        statusHudRender(t, hud, muted);
        t.showOnTop();
        if (!t.indicatorShown) {
            SetWindowPos(t.indicatorWindow, HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            t.indicatorShown = true;
        }
    }
    // A show after this finds no thread running and does nothing.
    hud.running = false;
    closeHud(t);
}

}  // namespace

void startStatusHudThread(StatusHud& hud) {
    hudThread();  // made before the thread that uses it
    if (!startOverlayThread("status hud", statusHudThread)) hud.gate.report(false);
}

void wakeStatusHud() { hudThread().wake(); }

HWND statusHudWindow() { return hudThread().seen.load(); }

OverlayThreadStats statusHudStats() { return hudThread().stats(); }

}  // namespace tamsel
