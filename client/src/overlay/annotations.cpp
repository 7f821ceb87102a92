/*
 * Turns a reply's pointers into region-relative overlay items and keeps the model that shows,
 * hides and morphs them. annotationsShow keeps the previous set as a morph source when the new one
 * has the same count. Each frame, annotationItemAt blends every item from its old place by an
 * eased weight. The bounds and chip functions give the pixel areas an item and its label may
 * paint, with drags laid out by annotationDragPath.
 */
#include "overlay/annotations.h"

#include <algorithm>
#include <cmath>

#include "overlay/cursor_buddy.h"

namespace tamsel {

namespace {

// Any unknown type becomes a box.
std::int32_t kindOf(const std::string& type) {
    if (type == "arrow") return 0;
    if (type == "circle") return 1;
    if (type == "drag") return 3;
    return 2;
}

// A size from outside as an integer, clamped while still a double.
std::int32_t sizeOf(double v) { return static_cast<std::int32_t>(clampScreenCoord(std::trunc(v))); }

}  // namespace

std::vector<OverlayItem> parseOverlayAnnotations(const CaptureResult& g, const std::vector<ReplyPointer>& pointers) {
    std::vector<OverlayItem> items;
    for (const ReplyPointer& p : pointers) {
        OverlayItem item;
        item.kind = kindOf(p.type);
        // A coordinate that is not a number has no place on the screen.
        if (std::isnan(p.x) || std::isnan(p.y)) continue;
        MappedPoint first = mapReplyPointToScreen(g, p.x, p.y);
        if (!first.valid) continue;
        item.x = first.x - g.region.left;
        item.y = first.y - g.region.top;
        if (item.kind == 2) {
            // The far corner is mapped on its own so the size follows the capture's scale; the max
            // keeps each side at least 1, e.g. a corner mapping left of the start gives a = 1.
            MappedPoint second = mapReplyPointToScreen(g, p.x + p.w, p.y + p.h);
            if (!second.valid || std::isnan(p.x + p.w) || std::isnan(p.y + p.h)) continue;
            item.a = std::max(second.x, first.x + 1) - first.x;
            item.b = std::max(second.y, first.y + 1) - first.y;
        } else if (item.kind == 1) {
            // Scales w from capture output pixels to region pixels and holds it to 16..64, e.g. a
            // 1920-wide region captured at 960 turns w = 20 into 40, and w = 50 into 100, clamped
            // to 64.
            double scale = g.outW != 0 ? static_cast<double>(g.region.width()) / g.outW : 1.0;
            double r = std::round(scale * p.w);
            item.a = static_cast<std::int32_t>(std::isnan(r) ? 16.0 : std::clamp(r, 16.0, 64.0));
        } else {
            item.a = std::isnan(p.w) ? 0 : sizeOf(p.w);
            if (item.kind == 3) {
                MappedPoint end = mapReplyPointToScreen(g, p.x2, p.y2);
                if (!end.valid || std::isnan(p.x2) || std::isnan(p.y2)) continue;
                item.x2 = end.x - g.region.left;
                item.y2 = end.y - g.region.top;
            }
        }
        item.label = overlayLabel(p.label);
        items.push_back(std::move(item));
    }
    return items;
}

void annotationsShow(AnnotationModel& m, const ScreenRect& region, std::vector<OverlayItem> items,
                     std::uint32_t autoClearMs, std::uint64_t nowMs) {
    // Items are paired by index, so only a shown set of the same count morphs; anything else jumps
    // to the new set.
    m.morphing = m.shown && !m.previous.empty() && m.previous.size() == items.size();
    if (m.morphing) {
        m.morphFrom = m.previous;
    } else {
        m.morphFrom.clear();
    }
    m.morphSeconds = 0.42f;
    if (m.morphing) {
        // The duration follows the longest move at 900 px a second within 0.34..1.05 s: a 450 px
        // move takes 0.5 s, a 100 px one 0.34 s.
        double d = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            d = std::max(d, std::hypot(static_cast<double>(items[i].x) - m.morphFrom[i].x,
                                       static_cast<double>(items[i].y) - m.morphFrom[i].y));
        m.morphSeconds = static_cast<float>(std::clamp(d / 900.0, 0.34, 1.05));
    }
    m.region = region;
    m.items = std::move(items);
    m.previous = m.items;
    m.autoClearMs = autoClearMs;
    m.shownAt = nowMs;
    m.shown = true;
}

// Clearing previous as well as shown makes the next show start without a morph.
void annotationsHide(AnnotationModel& m) {
    m.items.clear();
    m.previous.clear();
    m.morphing = false;
    m.shown = false;
}

float annotationOpacity(float t) { return std::clamp(4 * t, 0.0f, 1.0f); }

float annotationPulse(float t) { return static_cast<float>(std::sin(2 * t * 3.14159 / 1.2) * 0.5 + 0.5); }

float annotationMorphWeight(const AnnotationModel& m, float t) {
    if (!m.morphing) return 1;
    // Time over morphSeconds, eased with 3u^2 - 2u^3 so it starts and ends slowly; half the
    // duration gives 0.5, a negative t gives 0.
    float u = std::min(std::max(t, 0.0f) / m.morphSeconds, 1.0f);
    return u * u * (3 - 2 * u);
}

OverlayItem annotationItemAt(const AnnotationModel& m, std::size_t i, float t) {
    OverlayItem out;
    annotationItemAt(m, i, t, out);
    return out;
}

// Copies the target item, then, while the morph runs, replaces position and sizes with the blend
// from morphFrom[i]; once the weight reaches 1 the target stands.
void annotationItemAt(const AnnotationModel& m, std::size_t i, float t, OverlayItem& out) {
    const OverlayItem& item = m.items.at(i);
    out.kind = item.kind;
    out.x = item.x;
    out.y = item.y;
    out.a = item.a;
    out.b = item.b;
    out.x2 = item.x2;
    out.y2 = item.y2;
    if (out.label != item.label) out.label = item.label;  // keeps its buffer: no allocation frame after frame
    float s = annotationMorphWeight(m, t);
    if (!m.morphing || s >= 1 || i >= m.morphFrom.size()) return;
    const OverlayItem& old = m.morphFrom[i];
    double dx = static_cast<double>(item.x) - old.x, dy = static_cast<double>(item.y) - old.y;
    double d = std::hypot(dx, dy);
    // The control point sits off the midpoint, perpendicular to the move, by a fifth of its length
    // and at most 80 px; a move of 1 px or less gets no bend.
    double nx = d > 1 ? -dy / d : 0, ny = d > 1 ? dx / d : 0;
    double bend = std::min(0.2 * d, 80.0);
    double cx = (old.x + item.x) / 2.0 + nx * bend, cy = (old.y + item.y) / 2.0 + ny * bend;
    // Quadratic Bezier weights for the position, while sizes and the drag end move linearly; s =
    // 0.5 gives 0.25, 0.5 and 0.25.
    double a = (1 - s) * (1 - s), b = 2 * (1 - s) * s, c = static_cast<double>(s) * s;
    auto lerp = [&](std::int32_t from, std::int32_t to) {
        return from + static_cast<std::int32_t>(std::lround((static_cast<double>(to) - from) * s));
    };
    out.x = static_cast<std::int32_t>(std::lround(a * old.x + b * cx + c * item.x));
    out.y = static_cast<std::int32_t>(std::lround(a * old.y + b * cy + c * item.y));
    out.a = lerp(old.a, item.a);
    out.b = lerp(old.b, item.b);
    out.x2 = lerp(old.x2, item.x2);
    out.y2 = lerp(old.y2, item.y2);
}

bool annotationDrawn(const OverlayItem& item) { return item.kind != 2 || (item.a >= 4 && item.b >= 4); }

namespace {

ItemBounds boundsOf(double l, double t, double r, double b) {
    auto c = [](double v) { return static_cast<std::int32_t>(clampScreenCoord(std::floor(v))); };
    return ItemBounds{c(l), c(t), c(r), c(b)};
}

ItemBounds unite(ItemBounds u, ItemBounds v) {
    return ItemBounds{std::min(u.left, v.left), std::min(u.top, v.top), std::max(u.right, v.right),
                      std::max(u.bottom, v.bottom)};
}

}  // namespace

ItemBounds annotationItemBounds(const OverlayItem& item) {
    const double x = item.x, y = item.y;
    switch (item.kind) {
        // The arrow's area runs from 16 px up and left of the tip to 190 px right and 140 px below
        // it.
        case 0: return boundsOf(x - 16, y - 16, x + 190, y + 140);
        case 1: {
            double r = (item.a > 8 ? item.a : 36) + 12;
            return boundsOf(x - r, y - r, x + r, y + r);
        }
        case 2: return boundsOf(x - 12, y - 12, x + item.a + 12.0, y + item.b + 12.0);
        default: {
            // The curve lies inside the triangle of its ends and control
            // point; the start dot and the end's circle around it.
            const DragPath p = annotationDragPath(item);
            const double x2 = item.x2, y2 = item.y2, pen = 9.0 / 2 + 2;
            // The start's and end's squares are always included, even when the drag is too short
            // for a curve.
            ItemBounds out = unite(boundsOf(x - 13, y - 13, x + 13, y + 13), boundsOf(x2 - 33, y2 - 33, x2 + 33, y2 + 33));
            if (p.curve) {
                out = unite(out, boundsOf(std::min({p.ax, p.mx, p.bx}) - pen, std::min({p.ay, p.my, p.by}) - pen,
                                          std::max({p.ax, p.mx, p.bx}) + pen, std::max({p.ay, p.my, p.by}) + pen));
                // The head: its tip and the two corners 20 px back, 10 px either side.
                const double cx = p.tipX - 20 * p.ux, cy = p.tipY - 20 * p.uy;
                const double hx[3] = {p.tipX, cx - 10 * p.uy, cx + 10 * p.uy};
                const double hy[3] = {p.tipY, cy + 10 * p.ux, cy - 10 * p.ux};
                out = unite(out, boundsOf(std::min({hx[0], hx[1], hx[2]}) - 3, std::min({hy[0], hy[1], hy[2]}) - 3,
                                          std::max({hx[0], hx[1], hx[2]}) + 3, std::max({hy[0], hy[1], hy[2]}) + 3));
            }
            return out;
        }
    }
}

bool annotationChipAnchor(const OverlayItem& item, float& x, float& y) {
    if (item.label.empty() || !annotationDrawn(item)) return false;
    x = static_cast<float>(item.x);
    y = static_cast<float>(item.y);
    switch (item.kind) {
        case 0:
            x += 120;
            y += 110;
            break;
        case 1: {
            // The same fallback radius as the bounds; the chip sits at the circle's left edge, 42
            // px above its top.
            const float r = item.a > 8 ? static_cast<float>(item.a) : 36.0f;
            x -= r;
            y -= r + 42;
            break;
        }
        case 2: y -= 42; break;
        default: {
            const DragPath path = annotationDragPath(item);
            x = static_cast<float>(path.chipX);
            y = static_cast<float>(path.chipY);
        }
    }
    return true;
}

ItemBounds annotationChipArea(const OverlayItem& item) {
    float x = 0, y = 0;
    if (!annotationChipAnchor(item, x, y)) return {};
    // 12.5 pt bold is under 12 px a character; the pill reaches 11 px past
    // the text on each side and 6 px above and below, its outline 1 px more.
    const double left = std::floor(x) - 14, top = std::floor(y) - 9;
    // 12 px per label character plus 54 px of pill and margin, 53 px high; a 5-character label
    // anchored at (100, 50) covers x 86..200 and y 41..94.
    return boundsOf(left, top, left + static_cast<double>(item.label.size()) * 12 + 54, top + 53);
}

DragPath annotationDragPath(const OverlayItem& item) {
    DragPath p;
    const double x = item.x, y = item.y, ex = item.x2, ey = item.y2;
    const double dx = ex - x, dy = ey - y, d = std::hypot(dx, dy);
    const double ux = d > 0 ? dx / d : 1, uy = d > 0 ? dy / d : 0;
    // The chip sits beside the midpoint, 46 px out on the perpendicular, then 40 px left and 14 px
    // up; a zero-length drag uses the direction (1, 0).
    p.chipX = (x + ex) / 2 - uy * 46 - 40;
    p.chipY = (y + ey) / 2 + ux * 46 - 14;
    // Below 30 px only the chip is placed, and curve stays false.
    if (d < 30) return p;
    p.curve = true;
    // E.g. a 200 px drag bulges 36 px; from 500 px on, the bulge stays at 90 px.
    const double bulge = std::min(0.18 * d, 90.0);
    p.mx = (x + ex) / 2 - uy * bulge;
    p.my = (y + ey) / 2 + ux * bulge;
    const double tx = ex - p.mx, ty = ey - p.my, tl = std::hypot(tx, ty);
    // The head follows the last leg from the control point to the end, or the straight direction
    // when that leg is under 0.5 px.
    p.ux = tl > 0.5 ? tx / tl : ux;
    p.uy = tl > 0.5 ? ty / tl : uy;
    // The curve starts 16 px past the start and stops 38 px short of the end, with the head's tip
    // 28 px short.
    p.ax = x + 16 * ux;
    p.ay = y + 16 * uy;
    p.bx = ex - 38 * p.ux;
    p.by = ey - 38 * p.uy;
    p.tipX = ex - 28 * p.ux;
    p.tipY = ey - 28 * p.uy;
    return p;
}

}  // namespace tamsel
