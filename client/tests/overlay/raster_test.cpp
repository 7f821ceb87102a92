// The strokes and polygons the annotations are drawn with on every frame:
// where their cover falls, that the pieces of one stroke never add up, how
// dashes repeat and move, and that nothing is painted outside the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "overlay/raster.h"

namespace tamsel {
namespace {

int alphaAt(const BgraImage& image, std::int32_t x, std::int32_t y) { return alphaOf(image.at(x, y)); }

int mostAlpha(const BgraImage& image) {
    int most = 0;
    for (std::uint32_t p : image.px) most = std::max<int>(most, alphaOf(p));
    return most;
}

// The runs of covered pixels along row y: each run's first x.
std::vector<int> runStarts(const BgraImage& image, std::int32_t y) {
    std::vector<int> starts;
    bool inRun = false;
    for (std::int32_t x = 0; x < image.w; ++x) {
        const bool covered = alphaAt(image, x, y) > 0;
        if (covered && !inRun) starts.push_back(x);
        inRun = covered;
    }
    return starts;
}

TEST(RasterStroke, CoversHalfItsWidthEitherSideWithRoundEnds) {
    BgraImage image;
    image.reset(64, 24);
    strokePath(image, {{10, 10.5f}, {50, 10.5f}}, false, 4, 0xFF00FF00);
    // Rows whose centres lie within the half-width are whole; the next ones
    // half; beyond, nothing.
    for (int x = 12; x < 49; ++x) {
        for (int y : {9, 10, 11}) ASSERT_EQ(image.at(x, y), 0xFF00FF00u) << x << "," << y;
        for (int y : {8, 12}) ASSERT_NEAR(alphaAt(image, x, y), 128, 1) << x << "," << y;
        for (int y : {7, 13}) ASSERT_EQ(alphaAt(image, x, y), 0) << x << "," << y;
    }
    // The round ends reach 2 px past each point along the line (to x 8 and
    // 52), and are round: their corners are left out.
    EXPECT_EQ(alphaAt(image, 8, 10), 255);
    EXPECT_EQ(alphaAt(image, 7, 10), 0);
    EXPECT_EQ(alphaAt(image, 51, 10), 255);
    EXPECT_EQ(alphaAt(image, 52, 10), 0);
    EXPECT_EQ(alphaAt(image, 8, 8), 0);
    EXPECT_GT(alphaAt(image, 8, 9), 100);
    EXPECT_LT(alphaAt(image, 8, 9), 230);
    // The colour is premultiplied: a half-covered pixel is half as green.
    EXPECT_NEAR((image.at(30, 8) >> 8) & 0xFF, 128, 1);
}

TEST(RasterStroke, ASlantedStrokeCoversEachPixelByItsDistanceFromTheSegment) {
    // Every pixel of the image, not only those near the line: a stroke that
    // skipped part of a row, or painted past its reach, shows here.
    struct Segment {
        float ax, ay, bx, by, width;
    };
    const Segment segments[] = {{5, 5, 55, 55, 4}, {30, 2, 34, 58, 7}, {2, 20, 60, 27, 3}, {58, 4, 6, 50, 12},
                                {20, 30, 20.5f, 30.2f, 5}};
    for (const Segment& g : segments) {
        BgraImage image;
        image.reset(64, 64);
        strokePath(image, {{g.ax, g.ay}, {g.bx, g.by}}, false, g.width, 0xFFFFFFFF);
        const float dx = g.bx - g.ax, dy = g.by - g.ay, len2 = dx * dx + dy * dy;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const float px = x + 0.5f - g.ax, py = y + 0.5f - g.ay;
                const float k = std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f);
                const float d = std::hypot(px - k * dx, py - k * dy);
                const float cover = std::clamp(g.width / 2 + 0.5f - d, 0.0f, 1.0f);
                ASSERT_NEAR(alphaAt(image, x, y), cover * 255, 1.01) << g.ax << "," << g.ay << " at " << x << "," << y;
            }
    }
}

TEST(RasterStroke, PiecesThatMeetOrOverlapNeverAddUp) {
    // A translucent ring of many short segments, a closed square whose corners
    // are met twice, and a path that doubles back over itself: none is more
    // opaque anywhere than its colour.
    struct Case {
        const char* name;
        std::vector<RasterPoint> points;
        bool closed;
    };
    std::vector<RasterPoint> ring;
    for (int i = 0; i < 90; ++i)
        ring.push_back({32 + 20 * std::cos(i * 6.2831853f / 90), 32 + 20 * std::sin(i * 6.2831853f / 90)});
    const std::vector<Case> cases = {
        {"ring", ring, true},
        {"square", {{10, 10}, {50, 10}, {50, 50}, {10, 50}}, true},
        {"back and forth", {{10, 30}, {50, 30}, {12, 31}, {48, 30}}, false},
    };
    for (const Case& c : cases) {
        BgraImage image;
        image.reset(64, 64);
        strokePath(image, c.points, c.closed, 4, 0x80FFFFFF);
        EXPECT_EQ(mostAlpha(image), 128) << c.name;
    }
    // A slanted line in 16 pieces is the same line as in one: where the
    // pieces' round ends overlap, their edge pixels are not covered twice.
    BgraImage whole, pieces;
    whole.reset(64, 40);
    pieces.reset(64, 40);
    strokePath(whole, {{4, 4.3f}, {60, 33.7f}}, false, 3, 0xFFFFFFFF);
    std::vector<RasterPoint> points;
    for (int i = 0; i <= 16; ++i) points.push_back({4 + 3.5f * i, 4.3f + 29.4f / 16 * i});
    strokePath(pieces, points, false, 3, 0xFFFFFFFF);
    int differ = 0;
    for (std::size_t i = 0; i < whole.px.size(); ++i) differ += std::abs(alphaOf(whole.px[i]) - alphaOf(pieces.px[i])) > 2;
    EXPECT_EQ(differ, 0);
}

TEST(RasterStroke, DashesRepeatAtTheirPeriodAndMoveWithTheOffset) {
    // Width 4, dashes of 2.2 widths and gaps of 1.7: a period of 15.6 px.
    const auto draw = [](float offset) {
        BgraImage image;
        image.reset(170, 12);
        const StrokeDash dash{2.2f, 1.7f, offset};
        strokePath(image, {{4, 5.5f}, {164, 5.5f}}, false, 4, 0xFFFFFFFF, &dash);
        return image;
    };
    const auto sameDrawing = [](const BgraImage& a, const BgraImage& b) {
        for (std::size_t i = 0; i < a.px.size(); ++i)
            if (std::abs(alphaOf(a.px[i]) - alphaOf(b.px[i])) > 1) return false;
        return true;
    };
    const BgraImage still = draw(0);
    const std::vector<int> starts = runStarts(still, 5);
    ASSERT_GE(starts.size(), 10u);
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_NEAR(starts[i] - starts[i - 1], 15.6, 1.01) << i;
    // Between two dashes the row is clear: the round ends do not close the gap.
    EXPECT_EQ(alphaAt(still, starts[1] - 2, 5), 0);
    // A whole period on draws the same; half a period on moves every dash
    // half a period along.
    EXPECT_TRUE(sameDrawing(draw(3.9f), still));
    const BgraImage moved = draw(-1.95f);
    EXPECT_FALSE(sameDrawing(moved, still));
    const std::vector<int> movedStarts = runStarts(moved, 5);
    ASSERT_GE(movedStarts.size(), 10u);
    for (std::size_t i = 1; i + 1 < movedStarts.size(); ++i) {
        int nearest = 1000;
        for (int s : starts) nearest = std::min(nearest, std::abs(movedStarts[i] - s));
        EXPECT_NEAR(nearest, 7.8, 1.01) << movedStarts[i];
    }
    // A dash pattern split over the segments of a path keeps its period:
    // the same line in 20 pieces draws the same dashes.
    BgraImage pieces;
    pieces.reset(170, 12);
    std::vector<RasterPoint> points;
    for (int i = 0; i <= 20; ++i) points.push_back({4 + 8.0f * i, 5.5f});
    const StrokeDash dash{2.2f, 1.7f, 0};
    strokePath(pieces, points, false, 4, 0xFFFFFFFF, &dash);
    EXPECT_TRUE(sameDrawing(pieces, still));
}

TEST(RasterPolygon, FillsInsideItsEdgesWithTheirShareAndItsGradient) {
    BgraImage image;
    image.reset(40, 40);
    const RasterPoint square[4] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    fillPolygon(image, square, 4, 0xFFFF0000, 0xFF0000FF, 10, 20);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(alphaAt(image, x, y), x >= 10 && x < 20 && y >= 10 && y < 20 ? 255 : 0) << x << "," << y;
    // Red at the top row, blue at the bottom.
    EXPECT_GT((image.at(15, 10) >> 16) & 0xFF, 200u);
    EXPECT_LT(image.at(15, 10) & 0xFF, 50u);
    EXPECT_GT(image.at(15, 19) & 0xFF, 200u);
    EXPECT_LT((image.at(15, 19) >> 16) & 0xFF, 50u);

    // A diagonal edge covers the pixels it crosses in part; a translucent
    // colour scales the alpha.
    image.reset(40, 40);
    const RasterPoint triangle[3] = {{0, 0}, {30, 0}, {0, 30}};
    fillPolygon(image, triangle, 3, 0x80FFFFFF, 0x80FFFFFF, 0, 0);
    EXPECT_EQ(alphaAt(image, 5, 5), 128);
    EXPECT_NEAR(alphaAt(image, 14, 15), 64, 20);
    EXPECT_EQ(alphaAt(image, 20, 20), 0);
}

TEST(RasterShapes, ShapesPartlyOrWhollyOutsideTheImagePaintOnlyInside) {
    BgraImage image;
    image.reset(16, 16);
    strokePath(image, {{-40, 8}, {60, 8}}, false, 6, 0xFFFFFFFF);
    strokePath(image, {{-400, -400}, {-300, -300}}, false, 6, 0xFFFFFFFF);
    strokePath(image, {{8, 8}}, false, 4, 0xFFFFFFFF);  // a lone point: a dot
    const RasterPoint huge[3] = {{-1e6f, -1e6f}, {1e6f, -1e6f}, {0, 1e6f}};
    BgraImage filled;
    filled.reset(16, 16);
    fillPolygon(filled, huge, 3, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0);
    EXPECT_EQ(alphaAt(image, 0, 8), 255);
    EXPECT_EQ(alphaAt(image, 15, 8), 255);
    EXPECT_EQ(alphaAt(image, 8, 0), 0);
    EXPECT_EQ(alphaAt(filled, 8, 8), 255);
    // An empty image and empty paths are left alone.
    BgraImage empty;
    strokePath(empty, {{0, 0}, {5, 5}}, false, 2, 0xFFFFFFFF);
    strokePath(image, {}, false, 2, 0xFFFFFFFF);
    EXPECT_TRUE(empty.px.empty());
}

}  // namespace
}  // namespace tamsel
