#include <windows.h>

#include <objbase.h>
#include <gdiplus.h>

#include <cmath>
#include <cstring>

#include "overlay/overlay_windows_win.h"

namespace tamsel {

namespace {

using namespace Gdiplus;

constexpr std::uint32_t kText = 0xFFFFFFFF, kOutline = 0xE6FFFFFF, kGradientStart = 0xFF1743FA,
                        kGradientEnd = 0xFF93A7FB, kShadow = 0x5A000000, kAccent = 0xFF2383FF;

void labelChip(Graphics& g, const std::wstring& label, float x, float y) {
    if (label.empty()) return;
    auto font = overlayFont(L"Segoe UI", 12.5f, FontStyleBold);
    if (!font) return;
    RectF box;
    g.MeasureString(label.c_str(), static_cast<INT>(label.size()), font.get(), PointF(x, y), &box);
    RectF chip(box.X - 11, box.Y - 6, box.Width + 22, box.Height + 12);
    GraphicsPath path;
    addRoundedRectPath(path, chip.X, chip.Y, chip.Width, chip.Height, chip.Height / 2);
    SolidBrush fill(argb(kAccent));
    g.FillPath(&fill, &path);
    Pen outline(argb(kOutline), 2);
    g.DrawPath(&outline, &path);
    SolidBrush text(argb(kText));
    g.DrawString(label.c_str(), static_cast<INT>(label.size()), font.get(), PointF(x, y), &text);
}

void arrowHead(Graphics& g, float x, float y, float p) {
    const float k = 0.85f, ox = x - 6 * p, oy = y - 6 * p;
    const PointF shape[4] = {{0, 0}, {62, 44}, {34, 46.5f}, {14.5f, 70}};
    PointF body[4], shadow[4];
    for (int i = 0; i < 4; ++i) {
        body[i] = PointF(ox + k * shape[i].X, oy + k * shape[i].Y);
        shadow[i] = PointF(body[i].X + 3, body[i].Y + 4);
    }
    SolidBrush shade(argb(kShadow));
    g.FillPolygon(&shade, shadow, 4);
    LinearGradientBrush fill(PointF(ox, oy - 0.5f), PointF(ox, oy + 70 * k + 0.5f), argb(kGradientStart), argb(kGradientEnd));
    g.FillPolygon(&fill, body, 4);
    Pen outline(argb(kOutline), 2.6f);
    outline.SetLineJoin(LineJoinRound);
    g.DrawPolygon(&outline, body, 4);
    const float sx = ox + k * 58, sy = oy + k * 62, len = 2 * p + 9, wid = 0.32f * len;
    SolidBrush sparkle(argb(0xEBFFFFFF));
    const PointF vertical[4] = {{sx, sy - len}, {sx + wid, sy}, {sx, sy + len}, {sx - wid, sy}};
    const PointF horizontal[4] = {{sx - len, sy}, {sx, sy - wid}, {sx + len, sy}, {sx, sy + wid}};
    g.FillPolygon(&sparkle, vertical, 4);
    g.FillPolygon(&sparkle, horizontal, 4);
}

void dashedCircle(Graphics& g, float x, float y, float r, float t) {
    Pen under(argb(0xBEFFFFFF), 7);
    Pen over(argb(kAccent), 4.5f);
    const REAL dashes[2] = {2.2f, 1.7f};
    for (Pen* pen : {&under, &over}) {
        pen->SetDashPattern(dashes, 2);
        pen->SetDashCap(DashCapRound);
        GraphicsState saved = g.Save();
        g.TranslateTransform(x, y);
        g.RotateTransform(std::fmod(40 * t, 360.0f));
        g.DrawEllipse(pen, -r, -r, 2 * r, 2 * r);
        g.Restore(saved);
    }
}

void drawItem(Graphics& g, const OverlayItem& it, float p, float t) {
    const float x = static_cast<float>(it.x), y = static_cast<float>(it.y);
    switch (it.kind) {
        case 0: {
            for (int pass = 0; pass < 2; ++pass) {
                Pen pen(pass == 0 ? argb(0xD2FFFFFF) : argb(kAccent), pass == 0 ? 12.0f : 7.0f);
                pen.SetStartCap(LineCapRound);
                pen.SetEndCap(LineCapRound);
                g.DrawLine(&pen, x + 7 * p + 170, y + 7 * p + 122.4f, x + 7 * p + 26, y + 7 * p + 20);
            }
            arrowHead(g, x, y, p);
            break;
        }
        case 1: {
            const float r = it.a > 8 ? static_cast<float>(it.a) : 36.0f;
            dashedCircle(g, x, y, r + 5 * p, t);
            break;
        }
        case 2: {
            if (!annotationDrawn(it)) break;
            const float grow = 3 * p;
            GraphicsPath path;
            addRoundedRectPath(path, x - grow, y - grow, it.a + 2 * grow, it.b + 2 * grow, 10);
            const REAL dashes[2] = {2.2f, 1.7f};
            Pen under(argb(0xBEFFFFFF), 7);
            Pen over(argb(kAccent), 4);
            for (Pen* pen : {&under, &over}) {
                pen->SetDashPattern(dashes, 2);
                pen->SetDashCap(DashCapRound);
                g.DrawPath(pen, &path);
            }
            break;
        }
        default: {
            const float ex = static_cast<float>(it.x2), ey = static_cast<float>(it.y2);
            const DragPath path = annotationDragPath(it);
            if (path.curve) {
                auto f = [](double v) { return static_cast<REAL>(v); };
                const PointF a(f(path.ax), f(path.ay)), m(f(path.mx), f(path.my)), b(f(path.bx), f(path.by));
                const float exu = f(path.ux), eyu = f(path.uy);
                Pen under(argb(0xC8FFFFFF), 9);
                under.SetStartCap(LineCapRound);
                under.SetEndCap(LineCapRound);
                g.DrawBezier(&under, a, m, m, b);
                Pen over(argb(kAccent), 5);
                const REAL dashes[2] = {2.2f, 1.7f};
                over.SetDashPattern(dashes, 2);
                over.SetDashCap(DashCapRound);
                over.SetDashOffset(-9 * t);
                g.DrawBezier(&over, a, m, m, b);
                const float dot = 2 * p + 8;
                SolidBrush accent(argb(kAccent));
                Pen white(argb(0xEBFFFFFF), 3);
                white.SetLineJoin(LineJoinRound);
                g.FillEllipse(&accent, x - dot, y - dot, 2 * dot, 2 * dot);
                g.DrawEllipse(&white, x - dot, y - dot, 2 * dot, 2 * dot);
                const float tipX = f(path.tipX), tipY = f(path.tipY);
                const PointF head[3] = {{tipX, tipY},
                                        {tipX - 20 * exu + 10 * -eyu, tipY - 20 * eyu + 10 * exu},
                                        {tipX - 20 * exu - 10 * -eyu, tipY - 20 * eyu - 10 * exu}};
                g.FillPolygon(&accent, head, 3);
                g.DrawPolygon(&white, head, 3);
            }
            dashedCircle(g, ex, ey, 26, t);
        }
    }
}

// Where an item's label chip starts its text; false when it has none.
bool chipAnchor(const OverlayItem& it, float& x, float& y) {
    if (it.label.empty() || (it.kind == 2 && !annotationDrawn(it))) return false;
    x = static_cast<float>(it.x);
    y = static_cast<float>(it.y);
    switch (it.kind) {
        case 0:
            x += 120;
            y += 110;
            break;
        case 1: {
            const float r = it.a > 8 ? static_cast<float>(it.a) : 36.0f;
            x -= r;
            y -= r + 42;
            break;
        }
        case 2: y -= 42; break;
        default: {
            const DragPath path = annotationDragPath(it);
            x = static_cast<float>(path.chipX);
            y = static_cast<float>(path.chipY);
        }
    }
    return true;
}

// Lays the item's chip over its frame (the surface's top-left at region
// pixel (left, top)), drawing the chip first when its label or place changed.
void layChip(AnnotationWindow& w, const OverlayItem& it, std::int32_t left, std::int32_t top) {
    float x, y;
    if (!chipAnchor(it, x, y)) return;
    if (w.chipLabel != it.label || w.chipX != x || w.chipY != y) {
        // As generous as the item's bounds allow for it.
        const std::int32_t cl = static_cast<std::int32_t>(std::floor(x)) - 14;
        const std::int32_t ct = static_cast<std::int32_t>(std::floor(y)) - 9;
        LayeredSurface s;
        w.chip.reset(0, 0);
        if (s.ensure(static_cast<std::int32_t>(it.label.size()) * 12 + 54, 53)) {
            s.clear();
            {
                SurfaceGraphics drawing(s, cl, ct);
                labelChip(drawing.g, it.label, x, y);
            }
            surfaceToImage(s, w.chip);
        }
        w.chipLabel = it.label;
        w.chipX = x;
        w.chipY = y;
        w.chipLeft = cl;
        w.chipTop = ct;
    }
    const std::int32_t dx = w.chipLeft - left, dy = w.chipTop - top;
    for (std::int32_t cy = std::max(0, -dy); cy < w.chip.h && cy + dy < w.surface.h; ++cy)
        for (std::int32_t cx = std::max(0, -dx); cx < w.chip.w && cx + dx < w.surface.w; ++cx) {
            const std::uint32_t p = w.chip.at(cx, cy);
            if (!p) continue;
            std::uint32_t& out = w.surface.bits[static_cast<std::size_t>(cy + dy) * w.surface.w + cx + dx];
            out = over(out, p);
        }
}

LRESULT CALLBACK assistantOverlayWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* overlay = reinterpret_cast<AssistantOverlay*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_NCHITTEST: return HTTRANSPARENT;
        case WM_TIMER:
            if (!overlay || hwnd != overlay->window) return 0;
            if (wp == 1) {
                renderAssistantOverlay(*overlay, (GetTickCount64() - overlay->model.shownAt) / 1000.0f);
            } else if (wp == 2) {
                hideAssistantOverlay(*overlay);
            }
            return 0;
        case WM_DISPLAYCHANGE:
            if (overlay && hwnd == overlay->window) hideAssistantOverlay(*overlay);
            return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

HWND makeOverlayWindow(AssistantOverlay& overlay, DWORD exStyle) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = assistantOverlayWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TamselAssistantOverlay";
    RegisterClassW(&wc);  // already registered on a later call: fine
    HWND window = CreateWindowExW(exStyle, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&overlay));
    return window;
}

void hideItemWindow(AnnotationWindow& w) {
    if (w.shown) ShowWindow(w.window, SW_HIDE);
    w.shown = false;
}

}  // namespace

bool showAssistantOverlay(AssistantOverlay& overlay, const ScreenRect& region, std::vector<OverlayItem> items,
                          std::uint32_t autoClearMs) {
    if (region.width() <= 0 || region.height() <= 0) return false;
    annotationsShow(overlay.model, region, std::move(items), autoClearMs, GetTickCount64());
    if (!overlay.window) overlay.window = makeOverlayWindow(overlay, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
    if (!overlay.window) {
        annotationsHide(overlay.model);
        return false;
    }
    renderAssistantOverlay(overlay, 0);
    SetTimer(overlay.window, 1, kAnnotationFrameMs, nullptr);
    if (std::uint32_t clear = annotationClearTimerMs(overlay.model)) {
        SetTimer(overlay.window, 2, clear, nullptr);
    } else {
        KillTimer(overlay.window, 2);
    }
    return true;
}

void hideAssistantOverlay(AssistantOverlay& overlay) {
    if (!overlay.window) return;
    KillTimer(overlay.window, 1);
    KillTimer(overlay.window, 2);
    for (auto& w : overlay.items) hideItemWindow(*w);
    annotationsHide(overlay.model);
}

void renderAssistantOverlay(AssistantOverlay& overlay, float t) {
    const ScreenRect& r = overlay.model.region;
    if (!overlay.window || r.width() <= 0 || r.height() <= 0) return;
    const std::size_t count = overlay.model.items.size();
    const float pulse = annotationPulse(t);
    const BYTE alpha = static_cast<BYTE>(annotationOpacity(t) * 255);
    for (std::size_t i = 0; i < count; ++i) {
        if (overlay.items.size() <= i) overlay.items.push_back(std::make_unique<AnnotationWindow>());
        AnnotationWindow& w = *overlay.items[i];
        const OverlayItem it = annotationItemAt(overlay.model, i, t);
        // What the item can paint at any pulse, on the region: its window's
        // size and place (changing only while it morphs).
        ItemBounds b = annotationItemBounds(it);
        b.left = std::clamp(b.left, 0, r.width());
        b.right = std::clamp(b.right, 0, r.width());
        b.top = std::clamp(b.top, 0, r.height());
        b.bottom = std::clamp(b.bottom, 0, r.height());
        if ((it.kind == 2 && !annotationDrawn(it)) || b.right <= b.left || b.bottom <= b.top) {
            hideItemWindow(w);
            continue;
        }
        if (!w.window) {
            w.window = makeOverlayWindow(
                overlay, WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST);
            if (!w.window) continue;
        }
        if (!w.surface.ensure(b.right - b.left, b.bottom - b.top)) continue;  // no DIB: skip the item
        w.surface.clear();
        {
            SurfaceGraphics drawing(w.surface, b.left, b.top);
            drawItem(drawing.g, it, pulse, t);
        }
        layChip(w, it, b.left, b.top);
        if (pushLayered(w.window, w.surface, r.left + b.left, r.top + b.top, alpha) && !w.shown) {
            SetWindowPos(w.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            w.shown = true;
        }
    }
    for (std::size_t i = count; i < overlay.items.size(); ++i) hideItemWindow(*overlay.items[i]);
}

}  // namespace tamsel
