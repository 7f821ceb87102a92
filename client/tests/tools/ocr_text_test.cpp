/*
 * Checks how screen text is turned into a reply. ocrReplyText writes one line per recognized line,
 * followed by "@x,y", the screen point at the centre of the line's word boxes, and it stays within
 * a byte budget. shrinkForOcr averages a capture that is too large into whole blocks of pixels.
 * Both tests run tables of rows, and each row's description is printed when it fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "tools/ocr_text.h"

namespace tamsel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a line; a line built without words has no boxes and so gets no position in the reply.
OcrLine line(std::string text, std::vector<OcrWord> words = {}) { return {std::move(text), std::move(words)}; }

TEST(OcrReply, LinesCarryTheCentreOfTheirWordsOnTheScreen) {
    struct Row {
        const char* what;
        OcrOutcome outcome;
        ScreenRect area;
        std::size_t budget;
        std::string reply;
    };
    const ScreenRect area{300, 200, 500, 300};  // 200 x 100
    // "File" spans 0..20 and "Edit" 30..50 across, and both span 0..10 down, so their joint box
    // centres at (25,5); adding the corner gives 325,205. Help's box centres at (120,60), which
    // gives 420,260. The engine saw the third row as a 100 x 50 image of a 200 x 100 area, so
    // centre (20,15) doubles to (40,30) before the corner is added, giving 340,230. A negative
    // width is dropped like NaN. The far centre (5005,-895) is clamped into columns 300..499 and
    // rows 200..299.
    const Row rows[] = {
        {"words are offset by the area's corner",
         {OcrStatus::ok, {line("File Edit", {{"File", 0, 0, 20, 10}, {"Edit", 30, 0, 20, 10}}), line("Help", {{"Help", 100, 50, 40, 20}})}},
         area, 4000, "File Edit @325,205\nHelp @420,260"},
        {"an area left of the primary monitor keeps its negative coordinates",
         {OcrStatus::ok, {line("Open", {{"Open", 10, 10, 20, 10}})}},
         ScreenRect{-1920, -40, -1720, 60}, 4000, "Open @-1900,-25"},
        {"a smaller image given to the engine is scaled back to the area",
         {OcrStatus::ok, {line("Send", {{"Send", 10, 10, 20, 10}})}, 100, 50},
         area, 4000, "Send @340,230"},
        {"a line without boxes has no position",
         {OcrStatus::ok, {line("Total 42")}}, area, 4000, "Total 42"},
        {"a box that is not a number is left out of the line's",
         {OcrStatus::ok, {line("a b", {{"a", kNaN, 0, 10, 10}, {"b", 20, 0, 10, 10}}), line("c", {{"c", 0, 0, -5, 10}})}},
         area, 4000, "a b @325,205\nc"},
        {"a box past the image's edge stays inside the area read",
         {OcrStatus::ok, {line("far", {{"far", 5000, -900, 10, 10}})}}, area, 4000, "far @499,200"},
        {"control characters become blanks and blank lines are left out",
         {OcrStatus::ok, {line("a\tb\nc\x7F"), line(" \r "), line("d")}}, area, 4000, "a b c \nd"},
        {"whole lines while they fit: a cut coordinate would point elsewhere",
         {OcrStatus::ok, {line("one", {{"one", 0, 0, 10, 10}}), line("two", {{"two", 0, 20, 10, 10}})}},
         area, 20, "one @305,205"},
        {"a first line longer than the budget is cut on a character",
         {OcrStatus::ok, {line("ab\xC3\xA9" "cd")}}, area, 3, "ab"},
        {"a first line too long with its position keeps its text alone",
         {OcrStatus::ok, {line("abcdef", {{"abcdef", 0, 0, 10, 10}})}}, area, 12, "abcdef"},
        {"nothing read", {OcrStatus::ok, {}}, area, 4000, ""},
    };
    // Budget traces: "one @305,205" is 12 bytes, and adding a newline and "two @305,225" would
    // make 25, over 20, so the second line goes whole. "abcdef @305,205" is 15 bytes, over 12, so
    // the line keeps only its text. Cutting at 3 bytes would split the two-byte sequence after
    // "ab".
    for (const Row& row : rows) EXPECT_EQ(ocrReplyText(row.outcome, row.area, row.budget), row.reply) << row.what;
}

TEST(OcrReply, ALargeCaptureIsShrunkByWholeBlocks) {
    // 5 x 2 pixels: blue runs 0, 10, 20, 30, 40 in the first row, 100 more in the second.
    std::vector<std::uint8_t> bgra;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) {
            // Only blue varies from pixel to pixel, so each block's average can be told apart.
            // Green 7 and red 9 are the same everywhere, and alpha is 0 going in.
            const auto b = static_cast<std::uint8_t>(x * 10 + y * 100);
            bgra.insert(bgra.end(), {b, 7, 9, 0});
        }
    // Longest side 5 over at most 2: blocks of 3; the last column's block holds 2 x 2 pixels.
    std::optional<OcrImage> small = shrinkForOcr(bgra, 5, 2, 2);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 2);
    EXPECT_EQ(small->height, 1);
    // The first block averages 0,10,20,100,110,120 to 60. The second, columns 3 and 4, averages
    // 30,40,130,140 to 85. Green and red are unchanged and alpha comes back as 255.
    EXPECT_EQ(small->bgra, (std::vector<std::uint8_t>{60, 7, 9, 255, 85, 7, 9, 255}));

    struct Row {
        const char* what;
        std::int32_t width, height;
        std::size_t bytes;
        std::uint32_t maxSide;
    };
    // shrinkForOcr returns nothing in each of these cases. A byte count that is not width x height
    // x 4 (36 here, not 40) or a zero width counts the same as a capture already within the limit
    // or with no limit given.
    const Row fits[] = {
        {"both sides within the limit", 5, 2, 40, 5},
        {"no limit known", 5, 2, 40, 0},
        {"a buffer of the wrong size", 5, 2, 36, 2},
        {"no pixels", 0, 2, 0, 2},
    };
    for (const Row& row : fits)
        EXPECT_FALSE(shrinkForOcr(std::vector<std::uint8_t>(row.bytes, 1), row.width, row.height, row.maxSide))
            << row.what;
}

}  // namespace
}  // namespace tamsel
