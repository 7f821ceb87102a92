#pragma once
// What the text recognition engine read, and how ui.ocr turns it into its
// reply: the lines in reading order, each with the centre of its words on the
// screen, the coordinates ui.click takes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace tamsel {

// One word and its box, in pixels of the image the engine was given.
struct OcrWord {
    std::string text;  // UTF-8
    double x = 0, y = 0, width = 0, height = 0;
};

struct OcrLine {
    std::string text;  // UTF-8, as the engine joins the words (no blanks between CJK words)
    std::vector<OcrWord> words;
};

enum class OcrStatus { ok, badBitmap, noLanguage, unavailable, timedOut };

struct OcrOutcome {
    OcrStatus status = OcrStatus::unavailable;
    std::vector<OcrLine> lines;
    // The size of the image the boxes are in, when the engine was given a
    // smaller copy of the capture; 0 when it read the capture as it is.
    std::int32_t imageWidth = 0, imageHeight = 0;
};

// A screen copy shrunk so neither side exceeds maxSide, by averaging square
// blocks of a whole number of pixels; alpha is 255. Nothing when it already fits.
struct OcrImage {
    std::vector<std::uint8_t> bgra;
    std::int32_t width = 0, height = 0;
};
std::optional<OcrImage> shrinkForOcr(const std::vector<std::uint8_t>& bgra, std::int32_t width, std::int32_t height,
                                     std::uint32_t maxSide);

// The reply: one line of text a line read, followed by " @x,y", the centre of
// the line's words in screen pixels of `area`; a line without boxes has no
// position. Control characters become blanks, empty lines are left out. At
// most maxBytes: whole lines while they fit (a cut coordinate would point
// elsewhere), else the first line's text without its position, cut on a
// character. Empty when nothing was read.
std::string ocrReplyText(const OcrOutcome& outcome, const ScreenRect& area, std::size_t maxBytes);

}  // namespace tamsel
