#include <windows.h>

#include <objbase.h>
#include <gdiplus.h>

#include <cmath>
#include <stop_token>

#include "overlay/cursor_buddy.h"
#include "overlay/overlay_windows_win.h"

namespace tamsel {

namespace {

using namespace Gdiplus;

constexpr float kOriginX = 96, kOriginY = 130;

// The buddy thread's own state; its window and surface go when the thread
// ends.
struct BuddyThread : OverlayWindowThread {
    BuddyModel model;
    LayeredSurface surface;
    BuddyPushed pushed;  // what the window holds
};

BuddyThread& buddyThread() {
    static BuddyThread thread;
    return thread;
}

// As the thread ends: its window, surface and timers go with it.
void closeBuddy(BuddyThread& t) {
    t.close();
    t.surface.release();
    t.pushed = BuddyPushed{};
}

PointF pointerPoint(int i, float dx = 0, float dy = 0, float k = 1) {
    return PointF(kBuddyPointerShape[i][0] * k + dx, kBuddyPointerShape[i][1] * k + dy);
}

Color rgbA(int r, int g, int b, float alpha) {
    return Color(static_cast<BYTE>(std::clamp(alpha, 0.0f, 1.0f) * 255), static_cast<BYTE>(r), static_cast<BYTE>(g),
                 static_cast<BYTE>(b));
}

void drawPointer(Graphics& g, const BuddyModel& m, float opacity, float scale, float glow) {
    if (opacity <= 0.003f) return;
    GraphicsState saved = g.Save();
    g.TranslateTransform(kOriginX, kOriginY);
    g.RotateTransform(m.angle);
    g.ScaleTransform(scale * 1.25f, scale * 1.25f);
    PointF shadow[7], body[7];
    for (int i = 0; i < 7; ++i) {
        shadow[i] = pointerPoint(i, 0.9f, 1.4f);
        body[i] = pointerPoint(i);
    }
    SolidBrush shadowBrush(rgbA(6, 18, 40, opacity * 70 / 255));
    g.FillPolygon(&shadowBrush, shadow, 7);
    if (glow > 0.5f) {
        float k = std::min(glow, 16.0f) / 40 + 1;
        PointF halo[7];
        for (int i = 0; i < 7; ++i) halo[i] = pointerPoint(i, 0, 0, k);
        SolidBrush haloBrush(rgbA(60, 150, 255, opacity * 46 / 255));
        g.FillPolygon(&haloBrush, halo, 7);
    }
    LinearGradientBrush fill(PointF(0, -2), PointF(0, 18), rgbA(23, 67, 250, opacity), rgbA(126, 151, 255, opacity));
    g.FillPolygon(&fill, body, 7);
    Pen outline(rgbA(255, 255, 255, opacity), 1.9f);
    outline.SetLineJoin(LineJoinRound);
    g.DrawPolygon(&outline, body, 7);
    g.Restore(saved);
}

void drawBars(Graphics& g, const BuddyModel& m, float opacity) {
    if (opacity <= 0.003f) return;
    SolidBrush brush(rgbA(46, 134, 255, opacity));
    for (int i = 0; i < 5; ++i) {
        float h = buddyBarHalfHeight(i, m.smoothLevel, m.time);
        float x = kOriginX - 14.9f + 6.6f * i;
        GraphicsPath path;
        addRoundedRectPath(path, x - 1.7f, kOriginY - h, 3.4f, 2 * h, 1.7f);
        g.FillPath(&brush, &path);
    }
}

void drawSpinner(Graphics& g, const BuddyModel& m, float opacity) {
    if (opacity <= 0.003f) return;
    Pen ring(rgbA(46, 134, 255, opacity * 0.28f), 3.4f);
    g.DrawEllipse(&ring, 83.0f, 117.0f, 26.0f, 26.0f);
    Pen arc(rgbA(46, 134, 255, opacity), 3.4f);
    arc.SetStartCap(LineCapRound);
    arc.SetEndCap(LineCapRound);
    g.DrawArc(&arc, 83.0f, 117.0f, 26.0f, 26.0f, std::fmod(m.time / 0.8f, 1.0f) * 360.0f, 252.0f);
}

void drawBubble(Graphics& g, const BuddyModel& m) {
    if (m.bubbleAlpha <= 0.003f || m.label.empty()) return;
    auto font = overlayFont(L"Segoe UI", 11, FontStyleBold);
    if (!font) return;
    const std::wstring typed = buddyTypedLabel(m);
    RectF measured;
    g.MeasureString(typed.c_str(), static_cast<INT>(typed.size()), font.get(), PointF(0, 0), &measured);
    const float bw = measured.Width + 20, bh = std::max(measured.Height, 14.0f) + 12;
    const float left = 106, top = 148 - bh / 2;
    GraphicsState saved = g.Save();
    const float cx = left + bw / 2, cy = top + bh / 2;
    g.TranslateTransform(cx, cy);
    g.ScaleTransform(m.bubbleScale, m.bubbleScale);
    g.TranslateTransform(-cx, -cy);
    GraphicsPath path;
    for (int i = 3; i >= 1; --i) {
        float grow = i / 3.0f * ((1 - m.bubbleScale) * 16 + 6);
        float a = (1 - 0.25f * i) * std::clamp(1.5f - m.bubbleScale, 0.0f, 1.0f) * 40 * m.bubbleAlpha / 255;
        addRoundedRectPath(path, left - grow, top - grow, bw + 2 * grow, bh + 2 * grow, 8 + grow);
        SolidBrush halo(rgbA(46, 134, 255, a));
        g.FillPath(&halo, &path);
    }
    addRoundedRectPath(path, left, top, bw, bh, 6);
    SolidBrush box(rgbA(46, 134, 255, m.bubbleAlpha));
    g.FillPath(&box, &path);
    Pen outline(rgbA(255, 255, 255, 0.9f * m.bubbleAlpha), 1.4f);
    g.DrawPath(&outline, &path);
    SolidBrush text(rgbA(244, 250, 255, m.bubbleAlpha));
    g.DrawString(typed.c_str(), static_cast<INT>(typed.size()), font.get(), PointF(left + 10, top + 6), &text);
    g.Restore(saved);
}

// Draws the frame only when its picture changed; a buddy that only follows
// the cursor moves its window, and one at rest beside a still cursor does
// nothing. A frame that changed anything counts in the clock's frames.
void renderBuddy(BuddyThread& t) {
    const BuddyModel& m = t.model;
    const BuddyPush push = buddyFrameStep(t.pushed, m);
    if (push == BuddyPush::None) return;
    BuddyOrigin o = buddyWindowOrigin(m);
    const BuddyArea area = t.pushed.picture.area;
    if (push == BuddyPush::Move) {
        moveLayered(t.window, o.x + area.left, o.y + area.top);
        ++t.clock.frames;
        return;
    }
    // Only the part of the canvas this frame can draw in is drawn and copied.
    if (!t.surface.ensure(area.width(), area.height())) {  // no DIB: skip the frame
        t.pushed = BuddyPushed{};
        return;
    }
    t.surface.clear();
    {
        SurfaceGraphics drawing(t.surface, area.left, area.top);
        Graphics& g = drawing.g;
        g.SetSmoothingMode(SmoothingModeHighQuality);
        g.SetPixelOffsetMode(PixelOffsetModeHighQuality);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        if (m.phase == 1 || m.phase == 3) {
            drawPointer(g, m, m.visibility, m.scale, m.glow);
        } else {
            drawBars(g, m, m.visibility * m.listenBlend);
            drawSpinner(g, m, m.visibility * m.thinkBlend);
            float scale = m.scale, glow = m.glow;
            if (m.speakBlend > 0.5f) {
                scale *= 1 + 0.06f * std::sin(6 * m.time);
                glow += 4 + 3 * std::sin(6 * m.time);
            }
            drawPointer(g, m, std::max(m.speakBlend, m.pointerBlend) * m.visibility, scale, glow);
            if (m.phase == 2) drawBubble(g, m);
        }
    }
    if (!pushLayered(t.window, t.surface, o.x + area.left, o.y + area.top, 255)) t.pushed = BuddyPushed{};
    ++t.clock.frames;
}

void cursorBuddyThread(std::stop_token stop) {
    CursorBuddy& buddy = cursorBuddy();
    BuddyThread& t = buddyThread();
    if (!t.create(L"TamselCursorBuddy", DefWindowProcW,
                  WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, kBuddyWidth,
                  kBuddyHeight, 16.6667, 16)) {
        closeBuddy(t);
        buddy.gate.report(false);
        return;
    }
    excludeFromCapture(t.window, &t.surface, &t.shown);
    POINT p{0, 0};
    GetCursorPos(&p);
    placeBuddy(t.model, static_cast<float>(p.x), static_cast<float>(p.y));
    // At quit the wait for the next frame or a wake-up ends at once.
    std::stop_callback interrupt(stop, [&t] { t.clock.interrupt(); });
    buddy.running = true;
    buddy.gate.report(true);
    t.busy();
    while (!stop.stop_requested()) {
        const float dt = t.nextFrame(32, 0.0166f, kBuddyFrameCap);
        BuddyInput in;
        takeCursorBuddyInput(buddy, in);
        GetCursorPos(&p);
        in.cursorX = static_cast<float>(p.x);
        in.cursorY = static_cast<float>(p.y);
        if (!cursorBuddyStep(t.model, in, dt)) {
            t.rest();
            continue;
        }
        t.busy();
        renderBuddy(t);
        if (t.model.visibility > 0) t.showOnTop();
    }
    // A state or target after this finds no thread running and does nothing.
    buddy.running = false;
    closeBuddy(t);
}

}  // namespace

void startCursorBuddyThread(CursorBuddy& buddy) {
    buddyThread();  // made before the thread that uses it
    if (!startOverlayThread("cursor buddy", cursorBuddyThread)) buddy.gate.report(false);
}

void wakeCursorBuddy() { buddyThread().wake(); }

HWND cursorBuddyWindow() { return buddyThread().seen.load(); }

OverlayThreadStats cursorBuddyStats() { return buddyThread().stats(); }

}  // namespace tamsel
