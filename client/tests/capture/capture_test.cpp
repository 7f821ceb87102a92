// The capture's geometry and scaling: the encoded size, the mapping of a
// picture point back to the screen, and the area-average scaler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "capture/capture.h"

namespace tamsel {
namespace {

TEST(CaptureSize, TheLongSideIsCappedAt1536) {
    struct Case {
        std::int32_t w, h;
        std::optional<PictureSize> out;
    };
    const Case cases[] = {
        {3840, 2160, PictureSize{1536, 864}}, {1920, 1080, PictureSize{1536, 864}},
        {1536, 1536, PictureSize{1536, 1536}}, {1537, 1, PictureSize{1536, 1}},
        {1, 1537, PictureSize{1, 1536}},       {1280, 1024, PictureSize{1280, 1024}},
        {2560, 1080, PictureSize{1536, 648}},  {0, 5, std::nullopt},
        {5, 0, std::nullopt},                  {-3, 100, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = captureOutputSize(c.w, c.h);
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.w << "x" << c.h;
        if (got) {
            EXPECT_EQ(got->w, c.out->w) << c.w << "x" << c.h;
            EXPECT_EQ(got->h, c.out->h) << c.w << "x" << c.h;
        }
    }
}

// Sets only the region and the source and output sizes; every other field keeps its default.
CaptureResult geometry(ScreenRect region, std::int32_t srcW, std::int32_t srcH, std::int32_t outW, std::int32_t outH) {
    CaptureResult g;
    g.region = region;
    g.srcW = srcW;
    g.srcH = srcH;
    g.outW = outW;
    g.outH = outH;
    return g;
}

TEST(CaptureMapping, PointsLandOnTheRegionAndAreClampedToItsLastPixel) {
    // A second monitor right of a 1920-wide first one, taken at 1920x1080
    // and sent at 1536x864.
    const CaptureResult g = geometry({1920, 0, 3840, 1080}, 1920, 1080, 1536, 864);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, y;
        std::int32_t sx, sy;
    };
    // Both axes scale by 1.25 (1920/1536 and 1080/864), so the point 768,432 lands at 960,540
    // inside the region.
    const Case cases[] = {
        {0, 0, 1920, 0},
        {768, 432, 1920 + 960, 540},
        {1, 1, 1921, 1},            // 1.25 rounds to 1
        {2, 2, 1923, 3},            // 2.5 rounds away from zero
        {1536, 864, 3839, 1079},    // the far edge: the last pixel
        {-50, -50, 1920, 0},
        {1e300, -1e300, 3839, 0},   // would not fit an int before the clamp
        {inf, -inf, 3839, 0},
    };
    for (const Case& c : cases) {
        MappedPoint p = mapReplyPointToScreen(g, c.x, c.y);
        EXPECT_TRUE(p.valid);
        EXPECT_EQ(p.x, c.sx) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.sy) << c.x << "," << c.y;
    }
    // NaN maps to the region's left edge and the point still counts as valid.
    MappedPoint nan = mapReplyPointToScreen(g, std::numeric_limits<double>::quiet_NaN(), 10);
    EXPECT_TRUE(nan.valid);
    EXPECT_EQ(nan.x, 1920);
}

TEST(CaptureMapping, AnIncompleteGeometryIsInvalid) {
    // Each geometry has one defect: a zero output or source side, a region with no width (left
    // equals right at 10), or one whose bottom is above its top.
    const CaptureResult bad[] = {
        geometry({0, 0, 1920, 1080}, 1920, 1080, 0, 864),  geometry({0, 0, 1920, 1080}, 1920, 1080, 1536, 0),
        geometry({0, 0, 1920, 1080}, 0, 1080, 1536, 864),  geometry({0, 0, 1920, 1080}, 1920, 0, 1536, 864),
        geometry({10, 0, 10, 1080}, 1920, 1080, 1536, 864), geometry({0, 5, 1920, 4}, 1920, 1080, 1536, 864),
    };
    for (const CaptureResult& g : bad) EXPECT_FALSE(mapReplyPointToScreen(g, 5, 5).valid);
}

std::vector<std::uint8_t> bgra(std::int32_t w, std::int32_t h, std::uint32_t stride,
                               std::function<std::array<std::uint8_t, 3>(int, int)> colour) {
    // The 0xEE fill is left in the stride padding, so a scaler that read past a row would pick up
    // a visible value.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto c = colour(x, y);
            std::uint8_t* p = px.data() + y * stride + x * 4;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 0xFF;
        }
    return px;
}

TEST(CaptureScale, AreasAreAveragedNotSampled) {
    // Alternate black and white columns: a nearest-neighbour pick gives black
    // or white, the area average mid grey.
    auto stripes = bgra(4, 2, 16, [](int x, int) -> std::array<std::uint8_t, 3> {
        std::uint8_t v = x % 2 ? 255 : 0;
        return {v, v, v};
    });
    // Each output pixel averages one black and one white column: 127.5 rounds up to 128.
    auto half = scaleBgraToBgr(stripes.data(), 4, 2, 16, 2, 1);
    ASSERT_EQ(half.size(), 6u);
    for (std::uint8_t v : half) EXPECT_EQ(v, 128);

    // 3 -> 2 columns: each output pixel covers 1.5 source pixels.
    auto ramp = bgra(3, 1, 12, [](int x, int) -> std::array<std::uint8_t, 3> {
        std::uint8_t v = static_cast<std::uint8_t>(x * 90);
        return {v, 0, 255};
    });
    // Output 0 takes pixel 0 whole and half of pixel 1; output 1 takes the other half of pixel 1
    // and all of pixel 2.
    auto two = scaleBgraToBgr(ramp.data(), 3, 1, 12, 2, 1);
    ASSERT_EQ(two.size(), 6u);
    EXPECT_EQ(two[0], 30);   // (0 * 1 + 90 * 0.5) / 1.5
    EXPECT_EQ(two[3], 150);  // (90 * 0.5 + 180 * 1) / 1.5
    EXPECT_EQ(two[2], 255);
    EXPECT_EQ(two[4], 0);

    // Same size: a copy without alpha, padding of the stride ignored.
    auto same = scaleBgraToBgr(ramp.data(), 3, 1, 12, 3, 1);
    EXPECT_EQ(same, (std::vector<std::uint8_t>{0, 0, 255, 90, 0, 255, 180, 0, 255}));

    // A stride of 8 is shorter than the 3 * 4 = 12 bytes of a row.
    EXPECT_TRUE(scaleBgraToBgr(ramp.data(), 3, 1, 8, 2, 1).empty()) << "stride shorter than a row";
    EXPECT_TRUE(scaleBgraToBgr(ramp.data(), 3, 1, 12, 0, 1).empty());
}

TEST(CaptureScale, QuadrantsKeepTheirColoursAt1080pTo1536) {
    auto px = bgra(1920, 1080, 1920 * 4, [](int x, int y) -> std::array<std::uint8_t, 3> {
        if (y < 540) return x < 960 ? std::array<std::uint8_t, 3>{0, 0, 255} : std::array<std::uint8_t, 3>{0, 255, 0};
        return x < 960 ? std::array<std::uint8_t, 3>{255, 0, 0} : std::array<std::uint8_t, 3>{255, 255, 255};
    });
    // Each output pixel covers 1.25 source pixels on each axis.
    auto out = scaleBgraToBgr(px.data(), 1920, 1080, 1920 * 4, 1536, 864);
    ASSERT_EQ(out.size(), 1536u * 864 * 3);
    auto at = [&](int x, int y) { return std::vector<std::uint8_t>(out.begin() + (y * 1536 + x) * 3, out.begin() + (y * 1536 + x) * 3 + 3); };
    EXPECT_EQ(at(10, 10), (std::vector<std::uint8_t>{0, 0, 255}));
    EXPECT_EQ(at(1500, 10), (std::vector<std::uint8_t>{0, 255, 0}));
    EXPECT_EQ(at(10, 800), (std::vector<std::uint8_t>{255, 0, 0}));
    // The last output pixel covers source columns 1918.75 to 1920, all inside the white quadrant.
    EXPECT_EQ(at(1535, 863), (std::vector<std::uint8_t>{255, 255, 255}));
}

// The area average worked out directly in double, one output pixel at a
// time from the source area it covers: what the fixed-point scaler must
// match to within one level.
std::vector<std::uint8_t> referenceScale(const std::vector<std::uint8_t>& px, int w, int h, int outW, int outH) {
    // Each output pixel's source box is [ox*sx, (ox+1)*sx) by [oy*sy, (oy+1)*sy); every source
    // pixel is weighted by the length of its overlap on each axis.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * outH * 3);
    const double sx = static_cast<double>(w) / outW, sy = static_cast<double>(h) / outH;
    for (int oy = 0; oy < outH; ++oy)
        for (int ox = 0; ox < outW; ++ox) {
            double y0 = oy * sy, y1 = (oy + 1) * sy, x0 = ox * sx, x1 = (ox + 1) * sx;
            double sum[3] = {0, 0, 0}, total = 0;
            // Starting at floor(y0) and stopping below y1 visits only the rows the box touches.
            for (int y = static_cast<int>(y0); y < h && y < y1; ++y) {
                double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                for (int x = static_cast<int>(x0); x < w && x < x1; ++x) {
                    double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
                    const std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                    for (int c = 0; c < 3; ++c) sum[c] += wx * wy * p[c];
                    total += wx * wy;
                }
            }
            // Dividing by total, rather than by sx*sy, also covers upscaling: for 5 to 11 one box
            // is 5/11 wide and may sit inside a single pixel.
            for (int c = 0; c < 3; ++c)
                out[(static_cast<std::size_t>(oy) * outW + ox) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::round(sum[c] / total), 0.0, 255.0));
        }
    return out;
}

TEST(CaptureScale, NoisePicturesMatchTheDirectAreaAverageWithinOneLevel) {
    struct Case {
        int w, h, outW, outH, pad;  // pad: bytes past each source row
    };
    // 1080p and 1440p to the cap, the 4K ratio (5:2, three taps an axis; 5:4
    // takes two), odd ratios, one axis kept, six taps across, rows narrower than
    // a vector, a padded stride, and a picture made larger (each output pixel
    // covers less than one source pixel).
    const Case cases[] = {{1920, 1080, 1536, 864, 0}, {2560, 1440, 1536, 864, 0}, {960, 540, 384, 216, 0},
                          {1537, 3, 1536, 3, 0},       {37, 23, 16, 9, 12},         {1000, 2, 7, 1, 0},
                          {7680, 11, 1536, 2, 4},      {3, 5, 2, 4, 0},             {5, 7, 11, 13, 0},
                          {640, 480, 640, 360, 8}};
    for (ScaleKernel kernel : availableScaleKernels()) {
        // The generator is re-seeded for each kernel, so every kernel is tested on the same noise
        // pictures.
        std::mt19937 random(7);
        for (const Case& c : cases) {
            // The pad cases make the stride longer than a row, so a kernel that ignored the stride
            // would read the wrong bytes.
            const std::uint32_t stride = static_cast<std::uint32_t>(c.w) * 4 + static_cast<std::uint32_t>(c.pad);
            std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * c.h);
            for (auto& v : px) v = static_cast<std::uint8_t>(random());
            auto got = scaleBgraToBgrWith(kernel, px.data(), c.w, c.h, stride, c.outW, c.outH);
            // The reference reads packed rows.
            std::vector<std::uint8_t> packed;
            for (int y = 0; y < c.h; ++y)
                packed.insert(packed.end(), px.begin() + static_cast<std::ptrdiff_t>(y) * stride,
                              px.begin() + static_cast<std::ptrdiff_t>(y) * stride + c.w * 4);
            auto want = referenceScale(packed, c.w, c.h, c.outW, c.outH);
            ASSERT_EQ(got.size(), want.size()) << "kernel " << static_cast<int>(kernel) << ", " << c.w << "x" << c.h;
            int worst = 0;
            // got and want are promoted to int before subtracting, so the difference cannot wrap.
            for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
            EXPECT_LE(worst, 1) << "kernel " << static_cast<int>(kernel) << ", " << c.w << "x" << c.h << " -> "
                                << c.outW << "x" << c.outH;
        }
    }
}

TEST(CaptureScale, EveryKernelKeepsFlatAreasExactAndTheFastestIsTheDefault) {
    const std::vector<ScaleKernel> kernels = availableScaleKernels();
    ASSERT_FALSE(kernels.empty());
#if defined(__SSE2__)
    // On SSE2 builds the SSE2 kernel is listed last, as the fastest.
    EXPECT_EQ(kernels.back(), ScaleKernel::Sse2);
#endif
    // Flat colours, extreme levels included, stay exactly what they were at
    // every size: weights that fall short of a whole would darken them.
    auto flat = bgra(1920, 1080, 1920 * 4, [](int x, int) -> std::array<std::uint8_t, 3> {
        return x < 960 ? std::array<std::uint8_t, 3>{255, 0, 1} : std::array<std::uint8_t, 3>{254, 128, 255};
    });
    // The sizes cover the cap, an exact halving, the unchanged size, and 960x1, which folds all
    // 1080 rows into one.
    const PictureSize sizes[] = {{1536, 864}, {768, 432}, {1920, 1080}, {960, 1}};
    for (ScaleKernel kernel : kernels) {
        for (const PictureSize& size : sizes) {
            auto out = scaleBgraToBgrWith(kernel, flat.data(), 1920, 1080, 1920 * 4, size.w, size.h);
            ASSERT_EQ(out.size(), static_cast<std::size_t>(size.w) * size.h * 3);
            // The first pixel must be exactly 255,0,1 and the last exactly 254,128,255, without
            // drifting by one level.
            EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 3), (std::vector<std::uint8_t>{255, 0, 1}))
                << "kernel " << static_cast<int>(kernel) << " at " << size.w;
            EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 3, out.end()), (std::vector<std::uint8_t>{254, 128, 255}))
                << "kernel " << static_cast<int>(kernel) << " at " << size.w;
        }
    }
    auto picture = bgra(64, 32, 256, [](int x, int y) -> std::array<std::uint8_t, 3> {
        return {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 8), 77};
    });
    // The plain scaler gives exactly the same bytes as the last listed kernel.
    EXPECT_EQ(scaleBgraToBgr(picture.data(), 64, 32, 256, 48, 24),
              scaleBgraToBgrWith(kernels.back(), picture.data(), 64, 32, 256, 48, 24));

    // A reused vector holds exactly the new picture, whatever it held before.
    std::vector<std::uint8_t> reused(10000, 0xEE);
    ASSERT_TRUE(scaleBgraToBgrInto(fastestScaleKernel(), picture.data(), 64, 32, 256, 48, 24, reused));
    EXPECT_EQ(reused, scaleBgraToBgr(picture.data(), 64, 32, 256, 48, 24));
    // A stride of 100 is shorter than a 64-pixel row of 256 bytes, so the picture is refused.
    EXPECT_FALSE(scaleBgraToBgrInto(fastestScaleKernel(), picture.data(), 64, 32, 100, 48, 24, reused));
    EXPECT_TRUE(reused.empty()) << "a refused picture leaves nothing of the last one";
}

TEST(CaptureSeam, AFakeSourceIsAskedAndAnIncompleteResultIsRefused) {
    ScopedSeam<std::function<std::string()>> allowed(screenPictureGate(), [] { return std::string(); });
    int calls = 0;
    bool complete = true;
    {
        // The first function answers whether capture is supported; the second fills in the result
        // for the point it is asked about.
        ScopedSeam<CapturePort> fake(captureSeam(), {[] { return true; }, [&](ScreenPoint at, CaptureResult& out) {
                                                         ++calls;
                                                         out.monitorRect = {at.x, at.y, at.x + 100, at.y + 50};
                                                         out.region = out.monitorRect;
                                                         out.jpeg = {0xFF, 0xD8};
                                                         out.srcW = 100;
                                                         out.srcH = 50;
                                                         out.outW = 100;
                                                         // An output height of 0 makes the result incomplete,
                                                         // which is what the second capture below must
                                                         // refuse.
                                                         out.outH = complete ? 50 : 0;
                                                         return true;
                                                     }});
        CaptureResult r;
        EXPECT_TRUE(captureSupported());
        EXPECT_TRUE(captureScreenAt({5, 6}, r));
        EXPECT_EQ(r.region.left, 5);
        complete = false;
        EXPECT_FALSE(captureScreenAt({5, 6}, r));
        // The fake was also called for the refused capture, so the refusal comes from checking its
        // result.
        EXPECT_EQ(calls, 2);
    }
#ifndef _WIN32
    // Gone with its scope: the platform's source is back.
    CaptureResult r;
    // Once the fake's scope ends, the host build's own source takes over again, and it reports no
    // screen.
    EXPECT_FALSE(captureSupported()) << "the host build has no screen";
    EXPECT_FALSE(captureScreenAt({0, 0}, r));
#endif
}

}  // namespace
}  // namespace tamsel
