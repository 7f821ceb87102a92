#pragma once
// A premultiplied 32-bit BGRA image (the byte order of a top-down DIB
// section) and the few fills the overlays draw themselves, without GDI+.
#include <cstdint>
#include <vector>

namespace tamsel {

struct BgraImage {
    std::int32_t w = 0, h = 0;
    std::vector<std::uint32_t> px;  // 0xAARRGGBB, premultiplied
    void reset(std::int32_t width, std::int32_t height);
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return px[static_cast<std::size_t>(y) * w + x]; }
};

inline std::uint8_t alphaOf(std::uint32_t p) { return static_cast<std::uint8_t>(p >> 24); }

// RGB (0xRRGGBB) at alpha 0..1 as a premultiplied pixel.
std::uint32_t premultiplied(std::uint32_t rgb, float alpha);

// Paints src over dst (both premultiplied).
std::uint32_t over(std::uint32_t dst, std::uint32_t src);

// An axis-aligned rectangle of colour rgb at alpha, its top and bottom edges
// anti-aliased by their pixel cover; left and width in whole pixels.
void fillColumnBar(BgraImage& image, std::int32_t left, std::int32_t width, float top, float bottom,
                   std::uint32_t rgb, float alpha);

// A point of a path, in the image's pixels.
struct RasterPoint {
    float x = 0, y = 0;
};

// A pen's dashes: on and off in multiples of the stroke's width, the pattern
// shifted along the path by `offset` widths.
struct StrokeDash {
    float on = 0, off = 0, offset = 0;
};

// A stroke `width` wide along the points (closed: back to the first), round
// at its ends, joins and dash ends, in colour 0xAARRGGBB (not premultiplied)
// painted over the image; each pixel's cover is the most any piece of the
// stroke gives it, so pieces that meet do not darken.
void strokePath(BgraImage& image, const std::vector<RasterPoint>& points, bool closed, float width,
                std::uint32_t argb, const StrokeDash* dash = nullptr);

// A polygon (even-odd) painted over the image, its colour running from
// `topArgb` at y0 to `bottomArgb` at y1 (0xAARRGGBB, not premultiplied), its
// edges anti-aliased by the share of 4 x 4 samples of each pixel inside.
void fillPolygon(BgraImage& image, const RasterPoint* points, int count, std::uint32_t topArgb,
                 std::uint32_t bottomArgb, float y0, float y1);

// A disc of colour rgb at alpha centred on (cx, cy), its edge anti-aliased
// by the share of 4 x 4 samples of each pixel it covers.
void fillDisc(BgraImage& image, float cx, float cy, float radius, std::uint32_t rgb, float alpha);

}  // namespace tamsel
