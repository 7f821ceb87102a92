/*
 * Draws the assistant's annotations (arrows, rings, dashed boxes and curved drag paths, each with
 * an optional label chip) over a screen region as click-through, topmost layered windows, one per
 * item and one more per chip. showAssistantOverlay stores the items in the model and creates a
 * hidden controller window. That window's timer 1 calls renderAssistantOverlay each frame, and its
 * timer 2 calls hideAssistantOverlay to clear the items. Each frame asks the model for every
 * item's state at time t and sizes its window to the item's bounds clipped to the region. It
 * rasterises the shapes into a BGRA frame through ItemCanvas and pushes the result with the
 * fade-in alpha. AnnotationWindow records persist and are reused across shows; only
 * destroyAssistantOverlay frees them.
 */
#include <windows.h>

#include <objbase.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "overlay/overlay_windows_win.h"

namespace tamsel {

namespace {

using namespace Gdiplus;

constexpr std::uint32_t kText = 0xFFFFFFFF, kOutline = 0xE6FFFFFF, kGradientStart = 0xFF1743FA,
                        kGradientEnd = 0xFF93A7FB, kShadow = 0x5A000000, kAccent = 0xFF2383FF;

// Measures the label at (x, y) and grows its box by 11 px left and right and 6 px above and below.
// With a corner radius of half its height the chip becomes a pill: a 60x18 text box gives an 82x30
// chip with radius 15. The fill goes first, then the outline, then the text at the same point. An
// empty label or a font that fails to load draws nothing.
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

// The items' shapes, drawn by our own rasteriser on every frame into an
// image whose top-left is at region pixel (left, top): GDI+ draws only the
// label chips, once each.
struct ItemCanvas {
    // The frame being drawn; left and top are the image's offset in region pixels.
    BgraImage& image;
    float left, top;
    std::vector<RasterPoint> path;  // reused from shape to shape
    // Region coordinates to image coordinates: with left 100 and top 50, region point (120, 80)
    // becomes (20, 30).
    RasterPoint at(float x, float y) const { return {x - left, y - top}; }
};

// On and off lengths with a zero third field; the drag path copies the lengths and animates the
// third field.
const StrokeDash kDashes{2.2f, 1.7f, 0};

// A cubic from a to b whose inner control points are both m, as points.
void bezierPath(ItemCanvas& c, RasterPoint a, RasterPoint m, RasterPoint b) {
    // The sample count follows the control polygon's length at one segment per 6 px, clamped to
    // 8..160. A length of 300 gives 50 segments and 51 points, already mapped into image
    // coordinates.
    const float length = std::hypot(m.x - a.x, m.y - a.y) + std::hypot(b.x - m.x, b.y - m.y);
    const int n = std::clamp(static_cast<int>(length / 6), 8, 160);
    c.path.clear();
    for (int i = 0; i <= n; ++i) {
        const float u = static_cast<float>(i) / n, v = 1 - u;
        // Bernstein weights of a cubic whose two inner controls coincide, so their two terms merge
        // into wm.
        const float wa = v * v * v, wm = 3 * v * v * u + 3 * v * u * u, wb = u * u * u;
        c.path.push_back(c.at(wa * a.x + wm * m.x + wb * b.x, wa * a.y + wm * m.y + wb * b.y));
    }
}

// Points along an arc of the circle (cx, cy, r) from `from` through `sweep`
// radians (clockwise on the screen), added to the path.
void addArc(ItemCanvas& c, float cx, float cy, float r, float from, float sweep) {
    // About one segment per 4 px of arc length, clamped to 4..256: a full circle of radius 40
    // gives 62 segments. Points are appended, not replaced, so callers clear the path first, and
    // the rounded box can chain four corners into one outline.
    const int n = std::clamp(static_cast<int>(std::fabs(sweep) * r / 4), 4, 256);
    for (int i = 0; i <= n; ++i) {
        const float a = from + sweep * i / n;
        c.path.push_back(c.at(cx + r * std::cos(a), cy + r * std::sin(a)));
    }
}

constexpr float kPiF = 3.14159265f;

// Passing the colour as both ends of the gradient, with an empty range, makes the fill flat.
void fill(ItemCanvas& c, const RasterPoint* shape, int count, std::uint32_t argb) {
    fillPolygon(c.image, shape, count, argb, argb, 0, 0);
}

// Scales a fixed four-point outline by 0.85 and places its origin 6p up and left of (x, y), so the
// head moves with the pulse. The drawing order matters: the shadow offset by (3, 4) goes first,
// then the gradient body, then its white outline, then a two-diamond sparkle on top.
void arrowHead(ItemCanvas& c, float x, float y, float p) {
    const float k = 0.85f, ox = x - 6 * p, oy = y - 6 * p;
    const RasterPoint shape[4] = {{0, 0}, {62, 44}, {34, 46.5f}, {14.5f, 70}};
    RasterPoint body[4], shadow[4];
    for (int i = 0; i < 4; ++i) {
        body[i] = c.at(ox + k * shape[i].x, oy + k * shape[i].y);
        shadow[i] = {body[i].x + 3, body[i].y + 4};
    }
    fill(c, shadow, 4, kShadow);
    // The gradient spans the outline's full height (0..70 scaled, half a pixel beyond each end),
    // converted to image rows by subtracting top.
    fillPolygon(c.image, body, 4, kGradientStart, kGradientEnd, oy - 0.5f - c.top, oy + 70 * k + 0.5f - c.top);
    c.path.assign(body, body + 4);
    strokePath(c.image, c.path, true, 2.6f, kOutline);
    // The sparkle grows with the pulse: at p = 1, len is 11 and wid is 3.52.
    const float sx = ox + k * 58, sy = oy + k * 62, len = 2 * p + 9, wid = 0.32f * len;
    const RasterPoint vertical[4] = {c.at(sx, sy - len), c.at(sx + wid, sy), c.at(sx, sy + len), c.at(sx - wid, sy)};
    const RasterPoint horizontal[4] = {c.at(sx - len, sy), c.at(sx, sy - wid), c.at(sx + len, sy), c.at(sx, sy + wid)};
    fill(c, vertical, 4, 0xEBFFFFFF);
    fill(c, horizontal, 4, 0xEBFFFFFF);
}

// A dashed ring turning 40 degrees a second: a white pen under the accent.
void dashedCircle(ItemCanvas& c, float x, float y, float r, float t) {
    c.path.clear();
    // The start angle advances 40 degrees a second and is wrapped into one turn: at t = 10, 400
    // becomes 40 degrees.
    addArc(c, x, y, r, std::fmod(40 * t, 360.0f) * kPiF / 180, 2 * kPiF);
    c.path.pop_back();  // closed: the last point is the first
    // The wider translucent white pen goes first, so it shows as a border around the accent
    // dashes.
    strokePath(c.image, c.path, true, 7, 0xBEFFFFFF, &kDashes);
    strokePath(c.image, c.path, true, 4.5f, kAccent, &kDashes);
}

// Dispatches on kind: 0 arrow, 1 ring, 2 dashed rounded box, anything else a drag path with a ring
// at its end. p is the pulse and t the seconds since the overlay was shown.
void drawItem(ItemCanvas& c, const OverlayItem& it, float p, float t) {
    const float x = static_cast<float>(it.x), y = static_cast<float>(it.y);
    switch (it.kind) {
        case 0: {
            // The shaft runs between fixed offsets from the anchor, both shifted by 7p, and is
            // drawn white-under-accent before the head covers its tip.
            c.path = {c.at(x + 7 * p + 170, y + 7 * p + 122.4f), c.at(x + 7 * p + 26, y + 7 * p + 20)};
            strokePath(c.image, c.path, false, 12, 0xD2FFFFFF);
            strokePath(c.image, c.path, false, 7, kAccent);
            arrowHead(c, x, y, p);
            break;
        }
        case 1: {
            // Radii of 8 or less fall back to 36; the ring then grows by 5p with the pulse.
            const float r = it.a > 8 ? static_cast<float>(it.a) : 36.0f;
            dashedCircle(c, x, y, r + 5 * p, t);
            break;
        }
        case 2: {
            if (!annotationDrawn(it)) break;
            const float grow = 3 * p;
            // The box grows by 3p on every side. The corner radius is at most 10 and at most half
            // of either side, so the arcs never overlap: a 12 px wide box gets radius 6.
            const float bx = x - grow, by = y - grow, bw = it.a + 2 * grow, bh = it.b + 2 * grow;
            const float r = std::min({10.0f, bw / 2, bh / 2});
            c.path.clear();
            // Quarter arcs clockwise from the top-left, where angle pi is left and 1.5 pi is up
            // because screen y grows downward. The closed stroke supplies the straight edges
            // between them.
            addArc(c, bx + r, by + r, r, kPiF, kPiF / 2);
            addArc(c, bx + bw - r, by + r, r, 1.5f * kPiF, kPiF / 2);
            addArc(c, bx + bw - r, by + bh - r, r, 0, kPiF / 2);
            addArc(c, bx + r, by + bh - r, r, kPiF / 2, kPiF / 2);
            strokePath(c.image, c.path, true, 7, 0xBEFFFFFF, &kDashes);
            strokePath(c.image, c.path, true, 4, kAccent, &kDashes);
            break;
        }
        default: {
            const float ex = static_cast<float>(it.x2), ey = static_cast<float>(it.y2);
            const DragPath path = annotationDragPath(it);
            // Only the curve and its start dot, head and arrow depend on the curve flag; the end
            // ring below is drawn in either case.
            if (path.curve) {
                auto f = [](double v) { return static_cast<float>(v); };
                bezierPath(c, {f(path.ax), f(path.ay)}, {f(path.mx), f(path.my)}, {f(path.bx), f(path.by)});
                strokePath(c.image, c.path, false, 9, 0xC8FFFFFF);
                // A negative offset growing with t scrolls the dashes along the path.
                const StrokeDash moving{kDashes.on, kDashes.off, -9 * t};
                strokePath(c.image, c.path, false, 5, kAccent, &moving);
                // The start dot's radius grows with the pulse and gets a closed white outline made
                // from a full-circle arc.
                const float dot = 2 * p + 8;
                fillDisc(c.image, x - c.left, y - c.top, dot, kAccent & 0xFFFFFF, 1);
                c.path.clear();
                addArc(c, x, y, dot, 0, 2 * kPiF);
                c.path.pop_back();
                strokePath(c.image, c.path, true, 3, 0xEBFFFFFF);
                const float exu = f(path.ux), eyu = f(path.uy), tipX = f(path.tipX), tipY = f(path.tipY);
                // The tip plus two base points 20 px back along the unit direction (ux, uy) and 10
                // px either side along its perpendicular. With ux = 1, uy = 0 and tip (100, 50),
                // the base points are (80, 60) and (80, 40).
                const RasterPoint head[3] = {c.at(tipX, tipY),
                                             c.at(tipX - 20 * exu + 10 * -eyu, tipY - 20 * eyu + 10 * exu),
                                             c.at(tipX - 20 * exu - 10 * -eyu, tipY - 20 * eyu - 10 * exu)};
                fill(c, head, 3, kAccent);
                c.path.assign(head, head + 3);
                strokePath(c.image, c.path, true, 3, 0xEBFFFFFF);
            }
            dashedCircle(c, ex, ey, 26, t);
        }
    }
}

void hideChipWindow(AnnotationWindow& w) {
    // -1 never equals a BYTE alpha, so the next renderChip pushes again even when nothing else
    // changed.
    if (w.chipShown) ShowWindow(w.chipWindow, SW_HIDE);
    w.chipShown = false;
    w.chipPushedAlpha = -1;
}

// The item's label chip in its window of its own, above the item's: drawn
// with GDI+ once per label and place, cut to the pixels it paints inside the
// region, and pushed again only when it is redrawn or moves, or for a new
// constant alpha (the fade-in). It does not move with the pulse, so it costs
// nothing once the items have faded in.
void renderChip(AssistantOverlay& overlay, AnnotationWindow& w, const OverlayItem& it, BYTE alpha);

// Every overlay window shares this procedure. Hit tests fall through, so clicks reach what lies
// beneath. Timers and display changes act only on the controller window, and the overlay pointer
// is null until makeOverlayWindow stores it.
LRESULT CALLBACK assistantOverlayWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* overlay = reinterpret_cast<AssistantOverlay*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_NCHITTEST: return HTTRANSPARENT;
        case WM_TIMER:
            if (!overlay || hwnd != overlay->window) return 0;
            if (wp == 1) {
                // The frame time is in seconds since the model's shownAt tick.
                renderAssistantOverlay(*overlay, (GetTickCount64() - overlay->model.shownAt) / 1000.0f);
            } else if (wp == 2) {
                hideAssistantOverlay(*overlay);
            }
            return 0;
        case WM_DISPLAYCHANGE:
            // A change of display settings clears the whole overlay.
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
    // The windows keep a raw pointer, so the AssistantOverlay must outlive them;
    // destroyAssistantOverlay destroys them first.
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&overlay));
    return window;
}

void hideItemWindow(AnnotationWindow& w) {
    if (w.shown) ShowWindow(w.window, SW_HIDE);
    w.shown = false;
    hideChipWindow(w);
}

}  // namespace

bool showAssistantOverlay(AssistantOverlay& overlay, const ScreenRect& region, std::vector<OverlayItem> items,
                          std::uint32_t autoClearMs) {
    // An empty region is rejected before the model is touched.
    if (region.width() <= 0 || region.height() <= 0) return false;
    annotationsShow(overlay.model, region, std::move(items), autoClearMs, GetTickCount64());
    if (!overlay.window) overlay.window = makeOverlayWindow(overlay, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
    // If the controller window cannot be made, the just-stored items are dropped again so the
    // model does not claim to be showing.
    if (!overlay.window) {
        annotationsHide(overlay.model);
        return false;
    }
    // The first frame is drawn at t = 0 at once, before any timer fires.
    renderAssistantOverlay(overlay, 0);
    overlay.frameTimer.set(overlay.window, 1, kAnnotationFrameMs);
    if (std::uint32_t clear = annotationClearTimerMs(overlay.model)) {
        overlay.clearTimer.set(overlay.window, 2, clear);
    } else {
        // With no auto-clear, a clear timer left from an earlier show is killed so it cannot hide
        // these items.
        overlay.clearTimer.kill();
    }
    return true;
}

void hideAssistantOverlay(AssistantOverlay& overlay) {
    // Without a controller window nothing was ever shown. Item windows are only hidden here, kept
    // for reuse.
    if (!overlay.window) return;
    overlay.frameTimer.kill();
    overlay.clearTimer.kill();
    for (auto& w : overlay.items) hideItemWindow(*w);
    annotationsHide(overlay.model);
}

void destroyAssistantOverlay(AssistantOverlay& overlay) {
    // Destroys the windows before clearing the records, since the records hold their handles.
    hideAssistantOverlay(overlay);
    for (auto& w : overlay.items) {
        if (w->chipWindow) DestroyWindow(w->chipWindow);
        if (w->window) DestroyWindow(w->window);
    }
    // The surfaces go with their items.
    overlay.items.clear();
    // Nulling the handle lets a later show create a fresh controller window.
    if (overlay.window) DestroyWindow(overlay.window);
    overlay.window = nullptr;
}

void renderAssistantOverlay(AssistantOverlay& overlay, float t) {
    const ScreenRect& r = overlay.model.region;
    if (!overlay.window || r.width() <= 0 || r.height() <= 0) return;
    const std::size_t count = overlay.model.items.size();
    const float pulse = annotationPulse(t);
    // Pulse and alpha are computed once per frame for all items; an opacity of 0.5 truncates to
    // 127.
    const BYTE alpha = static_cast<BYTE>(annotationOpacity(t) * 255);
    for (std::size_t i = 0; i < count; ++i) {
        // Window records grow lazily and stay index-aligned with the model's items.
        if (overlay.items.size() <= i) overlay.items.push_back(std::make_unique<AnnotationWindow>());
        AnnotationWindow& w = *overlay.items[i];
        annotationItemAt(overlay.model, i, t, w.item);
        const OverlayItem& it = w.item;
        // What the item can paint at any pulse, on the region: its window's
        // size and place (changing only while it morphs).
        ItemBounds b = annotationItemBounds(it);
        // Bounds are in region pixels, clipped to the region, so an item wholly outside it gets
        // empty bounds and is hidden.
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
            // A failed window creation skips the item this frame and is retried on the next.
            if (!w.window) continue;
            excludeFromCapture(w.window, &w.surface, &w.shown);
        }
        const std::int32_t width = b.right - b.left, height = b.bottom - b.top;
        if (!w.surface.ensure(width, height)) continue;  // no DIB: skip the item
        // A new size reallocates the frame; the same size only clears it to transparent zeros.
        if (w.frame.w != width || w.frame.h != height) {
            w.frame.reset(width, height);
        } else {
            std::fill(w.frame.px.begin(), w.frame.px.end(), 0u);
        }
        // The path buffer is lent to the canvas and taken back, so its capacity survives from
        // frame to frame.
        ItemCanvas canvas{w.frame, static_cast<float>(b.left), static_cast<float>(b.top), std::move(w.path)};
        drawItem(canvas, it, pulse, t);
        w.path = std::move(canvas.path);
        w.surface.copyRows(w.frame, 0, height);
        // The screen position is the region's origin plus the item's bounds. The window is raised
        // and shown only after its first successful push.
        if (pushLayered(w.window, w.surface, r.left + b.left, r.top + b.top, alpha) && !w.shown) {
            SetWindowPos(w.window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            w.shown = true;
        }
        renderChip(overlay, w, it, alpha);
    }
    // Windows for items past the model's count are hidden but kept for a later show.
    for (std::size_t i = count; i < overlay.items.size(); ++i) hideItemWindow(*overlay.items[i]);
}

namespace {

void renderChip(AssistantOverlay& overlay, AnnotationWindow& w, const OverlayItem& it, BYTE alpha) {
    float x = 0, y = 0;
    const ItemBounds area = annotationChipArea(it);
    // The chip is hidden when the model gives it no anchor or an empty area.
    if (!annotationChipAnchor(it, x, y) || area.right <= area.left || area.bottom <= area.top) {
        hideChipWindow(w);
        return;
    }
    bool redrawn = false;
    // The chip is redrawn only when the label or anchor changes. It is emptied first, so if the
    // surface cannot be made, the empty painted rectangle hides the chip below.
    if (w.chipLabel != it.label || w.chipX != x || w.chipY != y) {
        w.chip.reset(0, 0);
        w.chipPainted = {};
        LayeredSurface s;
        if (s.ensure(area.right - area.left, area.bottom - area.top)) {
            s.clear();
            {
                SurfaceGraphics drawing(s, area.left, area.top);
                labelChip(drawing.g, it.label, x, y);
            }
            surfaceToImage(s, w.chip);
            // The rectangle of the pixels the chip painted.
            ItemBounds painted{w.chip.w, w.chip.h, 0, 0};
            for (std::int32_t cy = 0; cy < w.chip.h; ++cy)
                for (std::int32_t cx = 0; cx < w.chip.w; ++cx)
                    if (w.chip.at(cx, cy)) {
                        painted.left = std::min(painted.left, cx);
                        painted.top = std::min(painted.top, cy);
                        painted.right = std::max(painted.right, cx + 1);
                        painted.bottom = std::max(painted.bottom, cy + 1);
                    }
            if (painted.right > painted.left) w.chipPainted = painted;
        }
        w.chipLabel = it.label;
        w.chipX = x;
        w.chipY = y;
        w.chipLeft = area.left;
        w.chipTop = area.top;
        redrawn = true;
    }
    // What the window shows: the painted pixels inside the region.
    const ScreenRect& r = overlay.model.region;
    // The painted rectangle moves to region pixels and is clipped to the region: with chipLeft
    // 500, painted columns 3..90 and a region 560 wide, the chip spans 503..560.
    const std::int32_t left = std::max(w.chipLeft + w.chipPainted.left, 0);
    const std::int32_t top = std::max(w.chipTop + w.chipPainted.top, 0);
    const std::int32_t right = std::min(w.chipLeft + w.chipPainted.right, r.width());
    const std::int32_t bottom = std::min(w.chipTop + w.chipPainted.bottom, r.height());
    if (right <= left || bottom <= top) {
        hideChipWindow(w);
        return;
    }
    const ScreenRect at{r.left + left, r.top + top, r.left + right, r.top + bottom};
    // Same pixels, same place and same alpha: nothing to push.
    if (!redrawn && at == w.chipPushedAt && alpha == w.chipPushedAlpha) return;
    if (!w.chipWindow) {
        w.chipWindow = makeOverlayWindow(
            overlay, WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST);
        if (!w.chipWindow) return;
        excludeFromCapture(w.chipWindow, &w.chipSurface, &w.chipShown);
    }
    // Pixels are copied only when they or the clipped place changed; an alpha-only change reuses
    // the surface. Each row starts at the clip's offset inside the chip image, 4 bytes a pixel.
    if (redrawn || !(at == w.chipPushedAt)) {
        if (!w.chipSurface.ensure(at.width(), at.height())) return;
        for (std::int32_t cy = 0; cy < at.height(); ++cy)
            std::memcpy(w.chipSurface.bits + static_cast<std::size_t>(cy) * at.width(),
                        w.chip.px.data() + static_cast<std::size_t>(top - w.chipTop + cy) * w.chip.w + (left - w.chipLeft),
                        static_cast<std::size_t>(at.width()) * 4);
    }
    if (!pushLayered(w.chipWindow, w.chipSurface, at.left, at.top, alpha)) {
        // A failed push forces a retry on the next frame.
        w.chipPushedAlpha = -1;
        return;
    }
    w.chipPushedAt = at;
    w.chipPushedAlpha = alpha;
    if (!w.chipShown) {
        SetWindowPos(w.chipWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        w.chipShown = true;
    }
}

}  // namespace

}  // namespace tamsel
