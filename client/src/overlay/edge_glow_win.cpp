#include <windows.h>

#include <objbase.h>
#include <gdiplus.h>

#include <atomic>
#include <cmath>

#include "base/apartment.h"
#include "base/log.h"
#include "overlay/edge_glow.h"
#include "overlay/overlay_windows_win.h"

namespace tamsel {

namespace {

// The glow thread's own state; never destroyed, as the thread never ends.
struct GlowThread {
    EdgeGlowModel model;
    HWND glow = nullptr, pill = nullptr;
    std::atomic<HWND> glowSeen{nullptr}, pillSeen{nullptr};
    LayeredSurface glowSurface, pillSurface;
    BgraImage rings;
    int ringsTint = -1;
    ScreenRect pushedAt{0, 0, -1, -1};
    BgraImage pillStatic, pillFrame;
    int pillTint = -1;
    bool pillOnScreen = false;
    std::atomic<std::uint64_t> frames{0}, messages{0};
};

GlowThread& glowThread() {
    static GlowThread* thread = new GlowThread;
    return *thread;
}

LRESULT CALLBACK edgeGlowWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

void hideGlowWindows(GlowThread& t) {
    if (t.glow) {
        KillTimer(t.glow, 1);
        ShowWindow(t.glow, SW_HIDE);
    }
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
        Gdiplus::Bitmap bitmap(kPillWindowW, kPillWindowH, kPillWindowW * 4, PixelFormat32bppPARGB,
                               reinterpret_cast<BYTE*>(s.bits));
        Gdiplus::Graphics g(&bitmap);
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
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

void renderEdgeGlow(GlowThread& t) {
    const ScreenRect& r = t.model.rect;
    if (!t.glow || r.width() <= 0 || r.height() <= 0) return;
    ++t.frames;
    const std::uint64_t now = GetTickCount64();
    const double seconds = (now - t.model.showStart) / 1000.0;
    const float opacity = edgeGlowOpacity(t.model, now);
    const BYTE constant = static_cast<BYTE>(std::clamp(opacity * edgeGlowPulse(seconds), 0.0f, 1.0f) * 255);
    const int tint = edgeGlowState().tint;
    bool moved = r.left != t.pushedAt.left || r.top != t.pushedAt.top || r.right != t.pushedAt.right ||
                 r.bottom != t.pushedAt.bottom;
    if (tint != t.ringsTint || t.rings.w != r.width() || t.rings.h != r.height()) {
        rasteriseEdgeGlow(t.rings, r.width(), r.height(), tint);
        t.ringsTint = tint;
        if (!t.glowSurface.ensure(r.width(), r.height())) return;  // no DIB: skip the frame
        t.glowSurface.copyRows(t.rings, 0, r.height());
        moved = true;
    }
    // Each frame changes the window's constant alpha; only the border's band
    // is copied again (the middle is empty and stays so).
    const LONG w = r.width(), h = r.height(), band = std::min<LONG>(kGlowRings + 2, std::min(w, h));
    const RECT strips[4] = {{0, 0, w, band}, {0, h - band, w, h}, {0, band, band, h - band}, {w - band, band, w, h - band}};
    if (moved) {
        if (pushLayered(t.glow, t.glowSurface, r.left, r.top, constant)) t.pushedAt = r;
    } else if (!pushLayeredParts(t.glow, t.glowSurface, r.left, r.top, constant, strips, 4)) {
        t.pushedAt = {0, 0, -1, -1};
    }
    if (edgeGlowPillWanted(t.model) && opacity > 0.05f) {
        renderPill(t, opacity, seconds);
    } else if (t.pill && t.pillOnScreen) {
        ShowWindow(t.pill, SW_HIDE);
        t.pillOnScreen = false;
    }
}

bool createEdgeGlowWindow(GlowThread& t, const ScreenRect& rect, bool withPill) {
    if (!t.glow) {
        t.glow = makeLayeredWindow(L"TamselEdgeGlow", rect);
        if (!t.glow) {
            logEvent("edge glow", "window not made", static_cast<std::int64_t>(GetLastError()));
            return false;
        }
        t.glowSeen = t.glow;
    } else {
        SetWindowPos(t.glow, HWND_TOPMOST, rect.left, rect.top, rect.width(), rect.height(),
                     SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    if (!t.pill) {
        t.pill = makeLayeredWindow(L"TamselEdgeGlowPill", edgeGlowPillRect(rect));
        t.pillSeen = t.pill;
    } else {
        ScreenRect p = edgeGlowPillRect(rect);
        SetWindowPos(t.pill, HWND_TOPMOST, p.left, p.top, p.width(), p.height(), SWP_NOACTIVATE);
    }
    edgeGlowOnShow(t.model, rect, withPill, GetTickCount64());
    renderEdgeGlow(t);
    ShowWindow(t.glow, SW_SHOWNOACTIVATE);
    SetTimer(t.glow, 1, kGlowFrameMs, nullptr);
    return true;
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
            if (wp == 1 && hwnd == t.glow) {
                if (edgeGlowOnTimer(t.model, GetTickCount64())) {
                    renderEdgeGlow(t);
                } else {
                    hideGlowWindows(t);
                }
            }
            return 0;
        case WM_DISPLAYCHANGE:
            if (hwnd == t.glow) {
                edgeGlowOnDisplayChange(t.model);
                hideGlowWindows(t);
            }
            return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void edgeGlowThreadLoop() {
    EdgeGlowState& state = edgeGlowState();
    GlowThread& t = glowThread();
    enterThreadApartment();
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
    state.threadId = GetCurrentThreadId();
    state.threadRunning = true;
    state.gate.report(true);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ++t.messages;  // each message is one wake-up of the thread
        if (!msg.hwnd && msg.message == kEdgeGlowShow) {
            createEdgeGlowWindow(t, monitorUnderPointer(), msg.wParam != 0);
        } else if (!msg.hwnd && msg.message == kEdgeGlowHide) {
            edgeGlowOnHide(t.model, GetTickCount64());
            if (t.model.timer) {
                SetTimer(t.glow, 1, kGlowFrameMs, nullptr);
            } else if (t.glow) {
                hideGlowWindows(t);
            }
        } else if (!msg.hwnd && msg.message == kEdgeGlowRepaint) {
            if (edgeGlowRepaintWanted(t.model)) createEdgeGlowWindow(t, t.model.rect, t.model.withPill);
        } else {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // GetMessage fails only when the queue is gone: the thread ends with the process.
    state.threadRunning = false;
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
                         if (!startOverlayThread(edgeGlowThreadLoop)) state.gate.report(false);
                     },
                     [&state](std::uint32_t message, std::uintptr_t wParam) {
                         PostThreadMessageW(state.threadId, message, static_cast<WPARAM>(wParam), 0);
                     }});
}

OverlayThreadStats edgeGlowStats() {
    const GlowThread& t = glowThread();
    return {edgeGlowState().threadId.load(), t.messages.load(), t.frames.load(), false};
}

EdgeGlowWindows edgeGlowWindows() { return {glowThread().glowSeen.load(), glowThread().pillSeen.load()}; }

}  // namespace tamsel
