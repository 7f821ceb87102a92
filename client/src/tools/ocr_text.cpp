/*
 * Shrinks a BGRA screen copy by block averaging until it fits the recognition engine's size limit,
 * and builds the ui.ocr reply from what the engine read. ocrReplyText maps each line's word boxes
 * from image pixels back to screen pixels of the area read, and uses the shrunk image's size when
 * the outcome records one. It adds the centre of the boxes, clamped to the area, as " @x,y". Lines
 * are joined with newlines while they fit the byte limit.
 */
#include "tools/ocr_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace tamsel {

std::optional<OcrImage> shrinkForOcr(const std::vector<std::uint8_t>& bgra, std::int32_t width, std::int32_t height,
                                     std::uint32_t maxSide) {
    // A maxSide of 0, as when the engine reported no limit, means the image is not shrunk.
    if (maxSide == 0 || width < 1 || height < 1) return std::nullopt;
    if (bgra.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return std::nullopt;
    const std::int64_t longest = std::max(width, height);
    if (longest <= static_cast<std::int64_t>(maxSide)) return std::nullopt;
    // Rounds up so the longest side fits. For 5000×3000 with maxSide 2048, factor = 7047/2048 = 3,
    // giving 1667×1000.
    const std::int64_t factor = (longest + maxSide - 1) / maxSide;
    OcrImage out;
    out.width = static_cast<std::int32_t>((width + factor - 1) / factor);
    out.height = static_cast<std::int32_t>((height + factor - 1) / factor);
    // Starts every byte at 0xFF so alpha stays 255; only B, G and R are written below.
    out.bgra.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4, 0xFF);
    for (std::int64_t oy = 0; oy < out.height; ++oy) {
        const std::int64_t y0 = oy * factor, y1 = std::min<std::int64_t>(y0 + factor, height);
        for (std::int64_t ox = 0; ox < out.width; ++ox) {
            const std::int64_t x0 = ox * factor, x1 = std::min<std::int64_t>(x0 + factor, width);
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::int64_t y = y0; y < y1; ++y)
                for (std::int64_t x = x0; x < x1; ++x) {
                    const std::size_t at = static_cast<std::size_t>((y * width + x) * 4);
                    for (int c = 0; c < 3; ++c) sum[c] += bgra[at + c];
                }
            // Edge blocks hold fewer pixels: each is the mean of what it covers.
            const std::uint64_t n = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
            const std::size_t to = static_cast<std::size_t>((oy * out.width + ox) * 4);
            // Adding n/2 rounds to the nearest value: a sum of 5 over n = 2 gives (5+1)/2 = 3.
            for (int c = 0; c < 3; ++c) out.bgra[to + c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

namespace {

std::string blankControls(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

bool blank(const std::string& text) {
    // An empty string counts as blank as well.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

// The centre of a line's word boxes on the screen; none without a usable box.
std::optional<std::pair<std::int64_t, std::int64_t>> lineCentre(const OcrLine& line, const ScreenRect& area,
                                                                 double scaleX, double scaleY) {
    // Starting at ±infinity lets the first usable box set all four edges. With no usable box, left
    // stays above right and the test below fails.
    double left = std::numeric_limits<double>::infinity(), top = left;
    double right = -left, bottom = -left;
    for (const OcrWord& w : line.words) {
        if (!std::isfinite(w.x) || !std::isfinite(w.y) || !std::isfinite(w.width) || !std::isfinite(w.height) ||
            w.width < 0 || w.height < 0)
            continue;
        left = std::min(left, w.x);
        top = std::min(top, w.y);
        right = std::max(right, w.x + w.width);
        bottom = std::max(bottom, w.y + w.height);
    }
    if (!(left <= right) || !(top <= bottom)) return std::nullopt;
    // Held inside the area read: a box the engine placed past the image's
    // edge must not send a click outside what was read.
    auto onScreen = [](double imagePos, double scale, std::int32_t origin, std::int32_t extent) {
        // Example: with area.left 100, width 200 and scale 2, an image x of 40.3 gives
        // floor(180.6) = 180. The clamp keeps any result within 100..299.
        const double pos = std::floor(origin + imagePos * scale);
        return static_cast<std::int64_t>(std::clamp(pos, static_cast<double>(origin),
                                                    static_cast<double>(origin) + std::max(extent - 1, 0)));
    };
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    return std::make_pair(onScreen(cx, scaleX, area.left, area.width()), onScreen(cy, scaleY, area.top, area.height()));
}

}  // namespace

std::string ocrReplyText(const OcrOutcome& outcome, const ScreenRect& area, std::size_t maxBytes) {
    // With no image size recorded, the boxes are already in area pixels and the scale is 1. With
    // an area 3000 wide and an image 1500 wide, scaleX is 2.
    const double imageW = outcome.imageWidth > 0 ? outcome.imageWidth : area.width();
    const double imageH = outcome.imageHeight > 0 ? outcome.imageHeight : area.height();
    const double scaleX = imageW > 0 ? area.width() / imageW : 1.0;
    const double scaleY = imageH > 0 ? area.height() / imageH : 1.0;
    std::string out;
    bool first = true;
    for (const OcrLine& line : outcome.lines) {
        const std::string words = blankControls(line.text);
        // Whether a line is skipped depends on its joined text, not on its words.
        if (blank(words)) continue;
        std::string text = words;
        if (auto c = lineCentre(line, area, scaleX, scaleY))
            text += " @" + std::to_string(c->first) + "," + std::to_string(c->second);
        if (first) {
            // A position is whole or left out: a cut one would point elsewhere.
            if (text.size() > maxBytes) return cutUtf8(words, maxBytes);
            out = std::move(text);
            first = false;
            continue;
        }
        // The +1 is the newline. The loop stops at the first line that does not fit, rather than
        // trying shorter lines after it.
        if (out.size() + 1 + text.size() > maxBytes) break;
        out += '\n';
        out += text;
    }
    return out;
}

}  // namespace tamsel
