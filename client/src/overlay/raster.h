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

// A disc of colour rgb at alpha centred on (cx, cy), its edge anti-aliased
// by the share of 4 x 4 samples of each pixel it covers.
void fillDisc(BgraImage& image, float cx, float cy, float radius, std::uint32_t rgb, float alpha);

}  // namespace tamsel
