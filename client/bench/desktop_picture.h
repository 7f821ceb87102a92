#pragma once
// A made-up desktop for the capture benchmarks, native and under Wine: a
// smooth wallpaper, a taskbar with icons, two windows of text on flat
// backgrounds with title bars and a sidebar, and a photo-like region of
// smooth shapes and grain. It is drawn from fixed numbers, so every run and
// every build sees the same picture. A screen is mostly flat areas and text,
// which is what the encoder's size figure should be measured on.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tamsel::bench {

namespace detail {

inline std::uint32_t mix(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

struct Canvas {
    int w, h;
    std::vector<std::uint8_t>& px;
    void set(int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
    }
    void fill(int x0, int y0, int x1, int y1, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) set(x, y, b, g, r);
    }
    // Lines of words in a small pixel font: each character a 5x8 pattern
    // picked from the hash of its position, in a 7 x line/2 cell.
    void text(int x0, int y0, int x1, int y1, int line, std::uint32_t seed, std::uint8_t shade) {
        const int cell = 7, glyphH = std::max(6, line / 2);
        for (int row = 0; y0 + (row + 1) * line <= y1; ++row) {
            int x = x0;
            std::uint32_t word = mix(seed + static_cast<std::uint32_t>(row) * 977U);
            // Ragged lines: some end early, as paragraphs do.
            const int end = x1 - static_cast<int>(mix(word) % static_cast<std::uint32_t>(std::max(1, (x1 - x0) / 3)));
            while (x + cell * 3 < end) {
                const int letters = 2 + static_cast<int>(word % 8U);
                for (int c = 0; c < letters && x + cell <= end; ++c, x += cell) {
                    const std::uint32_t glyph = mix(word + static_cast<std::uint32_t>(c) * 131U);
                    for (int gy = 0; gy < glyphH; ++gy)
                        for (int gx = 0; gx < 5; ++gx)
                            if ((glyph >> ((gy * 5 + gx) % 32)) & 1U)
                                set(x + gx, y0 + row * line + (line - glyphH) / 2 + gy, shade, shade, shade);
                }
                x += cell;  // the space between words
                word = mix(word);
            }
        }
    }
};

}  // namespace detail

// Top-down 32-bit BGRA, w * 4 bytes a row.
inline std::vector<std::uint8_t> desktopPicture(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    detail::Canvas c{w, h, px};
    // Wallpaper: a soft diagonal gradient.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double t = (static_cast<double>(x) / w + static_cast<double>(y) / h) / 2;
            c.set(x, y, static_cast<std::uint8_t>(150 + 80 * t), static_cast<std::uint8_t>(90 + 60 * t),
                  static_cast<std::uint8_t>(40 + 40 * t));
        }
    const int unit = std::max(1, h / 1080);  // sizes follow the screen's scale
    // Taskbar with a row of icons.
    const int bar = 48 * unit;
    c.fill(0, h - bar, w, h, 40, 32, 32);
    for (int i = 0; i < 12; ++i) {
        const std::uint32_t colour = detail::mix(static_cast<std::uint32_t>(i) + 11U);
        const int x = w / 2 - 6 * 44 * unit + i * 44 * unit;
        c.fill(x + 8 * unit, h - bar + 8 * unit, x + 40 * unit, h - 8 * unit, static_cast<std::uint8_t>(colour),
               static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour >> 16));
    }
    // A document window: title bar, sidebar, text.
    const int ax0 = w / 20, ay0 = h / 14, ax1 = w * 13 / 20, ay1 = h * 11 / 14;
    c.fill(ax0, ay0, ax1, ay1, 255, 255, 255);
    c.fill(ax0, ay0, ax1, ay0 + 32 * unit, 243, 243, 243);
    c.text(ax0 + 12 * unit, ay0 + 8 * unit, ax0 + 240 * unit, ay0 + 28 * unit, 20 * unit, 3, 30);
    c.fill(ax0, ay0 + 32 * unit, ax0 + 220 * unit, ay1, 248, 244, 240);
    c.text(ax0 + 16 * unit, ay0 + 48 * unit, ax0 + 200 * unit, ay1 - 16 * unit, 28 * unit, 5, 60);
    c.text(ax0 + 240 * unit, ay0 + 48 * unit, ax1 - 24 * unit, ay1 - 24 * unit, 18 * unit, 7, 20);
    // A second window in front with a photo-like picture and a caption.
    const int bx0 = w * 9 / 20, by0 = h * 3 / 10, bx1 = w * 19 / 20, by1 = h * 9 / 10;
    c.fill(bx0, by0, bx1, by1, 250, 250, 250);
    c.fill(bx0, by0, bx1, by0 + 32 * unit, 120, 70, 30);
    c.text(bx0 + 12 * unit, by0 + 8 * unit, bx0 + 300 * unit, by0 + 28 * unit, 20 * unit, 9, 250);
    const int px0 = bx0 + 16 * unit, py0 = by0 + 48 * unit, px1 = bx1 - 16 * unit, py1 = by1 - 120 * unit;
    for (int y = py0; y < py1; ++y)
        for (int x = px0; x < px1; ++x) {
            const double u = static_cast<double>(x - px0) / (px1 - px0), v = static_cast<double>(y - py0) / (py1 - py0);
            const double sky = std::clamp(1.0 - v * 1.6, 0.0, 1.0);
            const double hill = 0.5 + 0.5 * std::sin(u * 7.0 + std::sin(v * 5.0) * 1.5);
            const double grain = static_cast<double>(detail::mix(static_cast<std::uint32_t>(y * 7919 + x)) % 9U) - 4;
            auto level = [&](double base) {
                return static_cast<std::uint8_t>(std::clamp(base + grain, 0.0, 255.0));
            };
            c.set(x, y, level(200 * sky + 60 * hill * (1 - sky)), level(150 * sky + 140 * hill * (1 - sky)),
                  level(110 * sky + 70 * (1 - sky)));
        }
    c.text(bx0 + 16 * unit, py1 + 12 * unit, bx1 - 16 * unit, by1 - 8 * unit, 20 * unit, 13, 40);
    return px;
}

}  // namespace tamsel::bench
