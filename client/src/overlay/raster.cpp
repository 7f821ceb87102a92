/*
 * Rasterises into BGRA images whose pixels are premultiplied 0xAARRGGBB: vertical bars, discs,
 * stroked paths (solid or dashed) and gradient-filled polygons. Each shape works out a coverage
 * for every pixel it touches and then blends its colour, scaled by that coverage, with `over`.
 * Discs and polygons count 16 samples a pixel. A stroke first collects each pixel's coverage in a
 * per-thread StrokeCover and then paints it in one pass. Scratch buffers come from threadScratch
 * and are kept between calls, so a frame allocates nothing once the largest image has been seen;
 * StrokeCover must be all zero between strokes.
 */
#include "overlay/raster.h"

#include <algorithm>
#include <cmath>

#include "base/thread_scratch.h"

namespace tamsel {

// Negative sizes become 0, and every pixel is cleared to 0 (transparent). The product is taken in
// size_t so a large w * h does not overflow int.
void BgraImage::reset(std::int32_t width, std::int32_t height) {
    w = std::max(width, 0);
    h = std::max(height, 0);
    px.assign(static_cast<std::size_t>(w) * h, 0);
}

// Alpha is clamped to 0..1 and each colour channel is scaled by it and rounded. For example,
// 0xFF8000 at 0.5 gives alpha lround(127.5) = 128, red 128 and green 64, so 0x80804000.
std::uint32_t premultiplied(std::uint32_t rgb, float alpha) {
    float a = std::clamp(alpha, 0.0f, 1.0f);
    auto channel = [&](int shift) {
        return static_cast<std::uint32_t>(std::lround(((rgb >> shift) & 0xFF) * a)) << shift;
    };
    return (static_cast<std::uint32_t>(std::lround(a * 255)) << 24) | channel(16) | channel(8) | channel(0);
}

// Source-over for premultiplied pixels, applied the same way to all four bytes, alpha included:
// src + dst * (255 - srcA) / 255, rounded, at most 255. For example, 0x80800000 over opaque blue
// 0xFF0000FF gives blue (255 * 127 + 127) / 255 = 127 and alpha 128 + 127 = 255, so 0xFF80007F.
std::uint32_t over(std::uint32_t dst, std::uint32_t src) {
    std::uint32_t inv = 255 - (src >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t c = ((src >> shift) & 0xFF) + (((dst >> shift) & 0xFF) * inv + 127) / 255;
        out |= std::min<std::uint32_t>(c, 255) << shift;
    }
    return out;
}

// Covers the columns [left, left + width) between fractional rows top and bottom. Only the
// vertical edges are anti-aliased: each row's alpha is scaled by the part of the row that lies
// inside. For example, top 2.25 and bottom 4.5 give rows 2, 3 and 4 covers of 0.75, 1 and 0.5.
void fillColumnBar(BgraImage& image, std::int32_t left, std::int32_t width, float top, float bottom,
                   std::uint32_t rgb, float alpha) {
    // Written as !(bottom > top) so that a NaN bound also draws nothing.
    if (!(bottom > top) || width <= 0) return;
    std::int32_t x0 = std::max(left, 0), x1 = std::min(left + width, image.w);
    std::int32_t y0 = std::max(static_cast<std::int32_t>(std::floor(top)), 0);
    std::int32_t y1 = std::min(static_cast<std::int32_t>(std::ceil(bottom)), image.h);
    for (std::int32_t y = y0; y < y1; ++y) {
        float cover = std::min(bottom, static_cast<float>(y + 1)) - std::max(top, static_cast<float>(y));
        if (cover <= 0) continue;
        std::uint32_t src = premultiplied(rgb, alpha * cover);
        for (std::int32_t x = x0; x < x1; ++x) {
            std::uint32_t& p = image.px[static_cast<std::size_t>(y) * image.w + x];
            p = over(p, src);
        }
    }
}

// Tests a 4 x 4 grid of sample points in each pixel of the disc's box; a pixel with k samples
// inside gets alpha * k / 16.
void fillDisc(BgraImage& image, float cx, float cy, float radius, std::uint32_t rgb, float alpha) {
    // Also returns on a NaN radius or alpha.
    if (!(radius > 0) || !(alpha > 0)) return;
    const std::int32_t x0 = std::max(static_cast<std::int32_t>(std::floor(cx - radius)), 0);
    const std::int32_t x1 = std::min(static_cast<std::int32_t>(std::ceil(cx + radius)), image.w);
    const std::int32_t y0 = std::max(static_cast<std::int32_t>(std::floor(cy - radius)), 0);
    const std::int32_t y1 = std::min(static_cast<std::int32_t>(std::ceil(cy + radius)), image.h);
    const float r2 = radius * radius;
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const float dx = x + (sx + 0.5f) / 4 - cx, dy = y + (sy + 0.5f) / 4 - cy;
                    inside += dx * dx + dy * dy <= r2;
                }
            if (!inside) continue;
            std::uint32_t& p = image.px[static_cast<std::size_t>(y) * image.w + x];
            p = over(p, premultiplied(rgb, alpha * inside / 16.0f));
        }
}

namespace {

// The cover of the stroke being drawn, one float a pixel, kept between
// strokes (all zero outside a stroke) so a frame allocates nothing once the
// largest image has been seen.
struct StrokeCover {
    std::vector<float> cover;
    std::int32_t w = 0, h = 0;
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // what the stroke touched
    // Reallocates only when the image size changes; assign refills the buffer with zeros. The
    // touched box starts empty (x0 = w is past x1 = 0), so paint visits nothing if no capsule
    // landed on the image.
    void begin(const BgraImage& image) {
        if (w != image.w || h != image.h) {
            w = image.w;
            h = image.h;
            cover.assign(static_cast<std::size_t>(w) * h, 0.0f);
        }
        x0 = w;
        y0 = h;
        x1 = y1 = 0;
    }
    // A round-ended segment from a to b, half-width hw: each pixel's cover by
    // its centre's distance to the segment.
    void capsule(float ax, float ay, float bx, float by, float hw) {
        // Coverage reaches zero at a distance of hw + 0.5 from the segment. The box is widened by
        // hw + 1 and clipped to the image.
        const std::int32_t l = std::max(static_cast<std::int32_t>(std::floor(std::min(ax, bx) - hw - 1)), 0);
        const std::int32_t r = std::min(static_cast<std::int32_t>(std::ceil(std::max(ax, bx) + hw + 1)), w);
        const std::int32_t t = std::max(static_cast<std::int32_t>(std::floor(std::min(ay, by) - hw - 1)), 0);
        const std::int32_t b = std::min(static_cast<std::int32_t>(std::ceil(std::max(ay, by) + hw + 1)), h);
        if (l >= r || t >= b) return;
        x0 = std::min(x0, l);
        y0 = std::min(y0, t);
        x1 = std::max(x1, r);
        y1 = std::max(y1, b);
        const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        // A zero-length segment gives inv = 0, so k is 0 and the distance is measured to a: the
        // result is a round dot.
        const float inv = len2 > 1e-12f ? 1.0f / len2 : 0.0f;
        const float reach = hw + 1;
        for (std::int32_t y = t; y < b; ++y) {
            const float py = y + 0.5f - ay;
            // Only the part of the row near the segment: the points of the
            // segment within `reach` rows of this one, and `reach` either side
            // (a long slanted stroke would otherwise visit its whole box).
            std::int32_t from = l, to = r;
            if (std::fabs(dy) > 1e-3f) {
                // k0 and k1 are the segment parameters where it comes within reach of this row.
                // With a negative dy they come out swapped, which the min and max below absorb.
                const float k0 = std::clamp((py - reach) / dy, 0.0f, 1.0f), k1 = std::clamp((py + reach) / dy, 0.0f, 1.0f);
                const float xa = ax + k0 * dx, xb = ax + k1 * dx;
                from = std::max(l, static_cast<std::int32_t>(std::floor(std::min(xa, xb) - reach)));
                to = std::min(r, static_cast<std::int32_t>(std::ceil(std::max(xa, xb) + reach)));
            }
            float* row = cover.data() + static_cast<std::size_t>(y) * w;
            for (std::int32_t x = from; x < to; ++x) {
                const float px = x + 0.5f - ax;
                const float k = std::clamp((px * dx + py * dy) * inv, 0.0f, 1.0f);
                const float qx = px - k * dx, qy = py - k * dy;
                // Full coverage up to hw - 0.5 from the segment, falling linearly to zero at hw +
                // 0.5. For example, with hw = 2 a distance of 2.0 gives 0.5. Coverages are
                // combined by taking the maximum, not the sum, so overlapping capsules at joints
                // do not darken.
                const float c = hw + 0.5f - std::sqrt(qx * qx + qy * qy);
                if (c > row[x]) row[x] = std::min(c, 1.0f);
            }
        }
    }
    // Paints the cover in the colour and clears it for the next stroke.
    void paint(BgraImage& image, std::uint32_t argb) {
        // Clears each cell it reads, which puts the buffer back to all zero for the next stroke.
        const float alpha = (argb >> 24) / 255.0f;
        const std::uint32_t rgb = argb & 0xFFFFFF;
        for (std::int32_t y = y0; y < y1; ++y) {
            float* row = cover.data() + static_cast<std::size_t>(y) * w;
            for (std::int32_t x = x0; x < x1; ++x) {
                if (row[x] <= 0) continue;
                std::uint32_t& p = image.px[static_cast<std::size_t>(y) * image.w + x];
                p = over(p, premultiplied(rgb, alpha * row[x]));
                row[x] = 0;
            }
        }
    }
};

// One buffer for each thread, so strokes on different overlay threads do not share it.
StrokeCover& strokeCover() {
    return threadScratch<StrokeCover, StrokeCover>();
}

}  // namespace

void strokePath(BgraImage& image, const std::vector<RasterPoint>& points, bool closed, float width,
                std::uint32_t argb, const StrokeDash* dash) {
    if (points.empty() || !(width > 0) || image.w <= 0 || image.h <= 0) return;
    StrokeCover& c = strokeCover();
    c.begin(image);
    const float hw = width / 2;
    // A closed path also joins the last point back to the first. An open single point has no
    // segment and is drawn as a dot of the stroke's width.
    const std::size_t n = points.size(), segments = closed ? n : n - 1;
    if (segments == 0) c.capsule(points[0].x, points[0].y, points[0].x, points[0].y, hw);
    // Dash and gap lengths are given in stroke widths, and a dash with a zero part is drawn solid.
    const bool dashed = dash && dash->on > 0 && dash->off > 0;
    const float on = dashed ? dash->on * width : 0, period = dashed ? (dash->on + dash->off) * width : 0;
    // The offset shifts the pattern, brought into [0, period). For example, on 2, off 1, width 4
    // and offset -1 give -4, which becomes 8: the stroke starts in a gap with 4 px left. `along`
    // carries over from one segment to the next, so the pattern runs on around corners.
    float along = dashed ? std::fmod(dash->offset * width, period) : 0;  // where the pattern stands
    if (along < 0) along += period;
    for (std::size_t i = 0; i < segments; ++i) {
        const RasterPoint a = points[i], b = points[(i + 1) % n];
        if (!dashed) {
            c.capsule(a.x, a.y, b.x, b.y, hw);
            continue;
        }
        const float dx = b.x - a.x, dy = b.y - a.y, length = std::sqrt(dx * dx + dy * dy);
        if (length <= 0) continue;
        const float ux = dx / length, uy = dy / length;
        for (float at = 0; at < length;) {
            const bool inDash = along < on;
            // Each step ends at the end of the current dash or gap, or at the end of the segment.
            // The floor of 1e-3 keeps the loop moving when along lands exactly on a boundary.
            const float step = std::min(std::max((inDash ? on : period) - along, 1e-3f), length - at);
            if (inDash)
                c.capsule(a.x + ux * at, a.y + uy * at, a.x + ux * (at + step), a.y + uy * (at + step), hw);
            at += step;
            along = std::fmod(along + step, period);
        }
    }
    // Painting once after every segment is collected means that overlaps within one stroke are
    // blended only once.
    c.paint(image, argb);
}

// An even-odd fill with a vertical gradient: topArgb at y0 and bottomArgb at y1, held constant
// beyond them, or topArgb alone when y1 <= y0. Each pixel counts up to 16 samples, which fits the
// uint8 counts.
void fillPolygon(BgraImage& image, const RasterPoint* points, int count, std::uint32_t topArgb,
                 std::uint32_t bottomArgb, float y0, float y1) {
    if (count < 3 || image.w <= 0 || image.h <= 0) return;
    float minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (int i = 1; i < count; ++i) {
        minX = std::min(minX, points[i].x);
        maxX = std::max(maxX, points[i].x);
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    const std::int32_t l = std::max(static_cast<std::int32_t>(std::floor(minX)), 0);
    const std::int32_t r = std::min(static_cast<std::int32_t>(std::ceil(maxX)), image.w);
    const std::int32_t t = std::max(static_cast<std::int32_t>(std::floor(minY)), 0);
    const std::int32_t b = std::min(static_cast<std::int32_t>(std::ceil(maxY)), image.h);
    if (l >= r || t >= b) return;
    // Samples inside, per pixel of the row being filled; kept between calls.
    struct Inside;
    struct Crossings;
    std::vector<std::uint8_t>& inside = threadScratch<std::vector<std::uint8_t>, Inside>();
    std::vector<float>& crossings = threadScratch<std::vector<float>, Crossings>();
    // Sample counts for one pixel row; the loop below sets each back to zero after using it.
    inside.assign(static_cast<std::size_t>(r - l), 0);
    auto channel = [](std::uint32_t v, int shift) { return static_cast<float>((v >> shift) & 0xFF); };
    for (std::int32_t y = t; y < b; ++y) {
        // Four sample rows a pixel row; along each, the spans between pairs of
        // edge crossings (even-odd) hold the samples at x + (0.5 .. 3.5) / 4.
        for (int sy = 0; sy < 4; ++sy) {
            const float py = y + (sy + 0.5f) / 4;
            crossings.clear();
            for (int i = 0, j = count - 1; i < count; j = i++) {
                const RasterPoint& p = points[i];
                const RasterPoint& q = points[j];
                // The half-open test counts a vertex shared by two edges once and skips horizontal
                // edges, so the division never meets q.y == p.y.
                if ((p.y > py) != (q.y > py)) crossings.push_back((q.x - p.x) * (py - p.y) / (q.y - p.y) + p.x);
            }
            std::sort(crossings.begin(), crossings.end());
            for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
                // Samples s (x = s / 4 + 1/8) with from <= x < to: s from ceil(4 from - 0.5).
                const float from = std::max(crossings[k], static_cast<float>(l));
                const float to = std::min(crossings[k + 1], static_cast<float>(r));
                // For example, from = 2.3 starts at s = ceil(8.7) = 9, the sample at 2.375; s = 8,
                // at 2.125, lies left of the span.
                for (std::int32_t s = static_cast<std::int32_t>(std::ceil(4 * from - 0.5f)); (s + 0.5f) / 4 < to; ++s) {
                    const std::int32_t x = s >> 2;
                    if (x >= l && x < r) ++inside[static_cast<std::size_t>(x - l)];
                }
            }
        }
        // The colour of this row along the gradient.
        const float k = y1 > y0 ? std::clamp((y + 0.5f - y0) / (y1 - y0), 0.0f, 1.0f) : 0.0f;
        auto mix = [&](int shift) {
            return channel(topArgb, shift) + (channel(bottomArgb, shift) - channel(topArgb, shift)) * k;
        };
        // The gradient mixes straight, not premultiplied, channels; premultiplied applies alpha
        // times coverage afterwards.
        const float alpha = mix(24) / 255.0f;
        const std::uint32_t rgb = (static_cast<std::uint32_t>(mix(16) + 0.5f) << 16) |
                                  (static_cast<std::uint32_t>(mix(8) + 0.5f) << 8) |
                                  static_cast<std::uint32_t>(mix(0) + 0.5f);
        for (std::int32_t x = l; x < r; ++x) {
            std::uint8_t& n = inside[static_cast<std::size_t>(x - l)];
            if (!n) continue;
            std::uint32_t& dst = image.px[static_cast<std::size_t>(y) * image.w + x];
            dst = over(dst, premultiplied(rgb, alpha * n / 16.0f));
            n = 0;
        }
    }
}

}  // namespace tamsel
