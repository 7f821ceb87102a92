#include "overlay/raster.h"

#include <algorithm>
#include <cmath>

namespace tamsel {

void BgraImage::reset(std::int32_t width, std::int32_t height) {
    w = std::max(width, 0);
    h = std::max(height, 0);
    px.assign(static_cast<std::size_t>(w) * h, 0);
}

std::uint32_t premultiplied(std::uint32_t rgb, float alpha) {
    float a = std::clamp(alpha, 0.0f, 1.0f);
    auto channel = [&](int shift) {
        return static_cast<std::uint32_t>(std::lround(((rgb >> shift) & 0xFF) * a)) << shift;
    };
    return (static_cast<std::uint32_t>(std::lround(a * 255)) << 24) | channel(16) | channel(8) | channel(0);
}

std::uint32_t over(std::uint32_t dst, std::uint32_t src) {
    std::uint32_t inv = 255 - (src >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t c = ((src >> shift) & 0xFF) + (((dst >> shift) & 0xFF) * inv + 127) / 255;
        out |= std::min<std::uint32_t>(c, 255) << shift;
    }
    return out;
}

void fillColumnBar(BgraImage& image, std::int32_t left, std::int32_t width, float top, float bottom,
                   std::uint32_t rgb, float alpha) {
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

void fillDisc(BgraImage& image, float cx, float cy, float radius, std::uint32_t rgb, float alpha) {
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

}  // namespace tamsel
