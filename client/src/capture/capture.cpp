#include "capture/capture.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsel {
namespace {

std::mutex& sourceLock() {
    static std::mutex m;
    return m;
}
CaptureSource& installed() {
    static CaptureSource s;
    return s;
}

std::int32_t roundToInt(double v) { return static_cast<std::int32_t>(std::round(v)); }

}  // namespace

std::optional<PictureSize> captureOutputSize(std::int32_t w, std::int32_t h) {
    if (w < 1 || h < 1) return std::nullopt;
    std::int32_t longSide = std::max(w, h);
    if (longSide <= kCaptureLongSide) return PictureSize{w, h};
    double scale = static_cast<double>(kCaptureLongSide) / longSide;
    return PictureSize{std::max(1, roundToInt(w * scale)), std::max(1, roundToInt(h * scale))};
}

MappedPoint mapReplyPointToScreen(const CaptureResult& g, double x, double y) {
    const ScreenRect& r = g.region;
    if (r.width() <= 0 || r.height() <= 0 || g.srcW <= 0 || g.srcH <= 0 || g.outW <= 0 || g.outH <= 0) return {};
    double sx = (static_cast<double>(g.srcW) / g.outW) * x * (static_cast<double>(r.width()) / g.srcW) + r.left;
    double sy = (static_cast<double>(r.height()) / g.srcH) * ((static_cast<double>(g.srcH) / g.outH) * y) + r.top;
    // Clamped while still a double: a huge or non-finite coordinate would not
    // fit the integer it is converted to.
    if (std::isnan(sx)) sx = r.left;
    if (std::isnan(sy)) sy = r.top;
    sx = std::clamp(std::round(sx), static_cast<double>(r.left), static_cast<double>(r.right) - 1);
    sy = std::clamp(std::round(sy), static_cast<double>(r.top), static_cast<double>(r.bottom) - 1);
    return {static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), true};
}

namespace {

// One axis of the scale: output pixel i covers [i * src, (i + 1) * src) and
// source pixel p covers [p * out, (p + 1) * out), both in units of
// 1 / out of a source pixel, so every overlap is a whole number. Each
// output's overlaps are turned into fixed-point weights that add up to
// exactly kWeightOne, so a flat area keeps its exact value.
constexpr std::uint32_t kWeightBits = 16;
constexpr std::uint32_t kWeightOne = 1u << kWeightBits;

struct AxisWeights {
    std::int32_t taps = 0;              // weights kept per output pixel (the widest cover)
    std::vector<std::int32_t> first;    // first source pixel of each output pixel
    std::vector<std::int32_t> count;    // source pixels it covers
    std::vector<std::uint32_t> weight;  // taps per output pixel; zero past its cover
};

AxisWeights axisWeights(std::int32_t srcLen, std::int32_t outLen) {
    AxisWeights a;
    const std::int64_t src = srcLen, out = outLen;
    a.first.resize(static_cast<std::size_t>(outLen));
    std::vector<std::int32_t> last(static_cast<std::size_t>(outLen));
    for (std::int64_t i = 0; i < out; ++i) {
        std::int64_t begin = i * src, end = (i + 1) * src;  // in 1/out units
        a.first[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(begin / out);
        last[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((end - 1) / out);
        a.taps = std::max(a.taps, last[static_cast<std::size_t>(i)] - a.first[static_cast<std::size_t>(i)] + 1);
    }
    a.count.resize(static_cast<std::size_t>(outLen));
    a.weight.assign(static_cast<std::size_t>(outLen) * static_cast<std::size_t>(a.taps), 0);
    for (std::int64_t i = 0; i < out; ++i) {
        const std::int64_t begin = i * src, end = (i + 1) * src;
        const std::int32_t f = a.first[static_cast<std::size_t>(i)], l = last[static_cast<std::size_t>(i)];
        a.count[static_cast<std::size_t>(i)] = l - f + 1;
        std::uint32_t* w = a.weight.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(a.taps);
        std::uint32_t sum = 0;
        std::int32_t biggest = 0;
        for (std::int32_t p = f; p <= l; ++p) {
            std::int64_t overlap = std::min(end, (p + 1) * out) - std::max(begin, p * out);
            auto q = static_cast<std::uint32_t>((overlap * kWeightOne + src / 2) / src);
            w[p - f] = q;
            sum += q;
            if (q > w[biggest]) biggest = p - f;
        }
        // Rounding leaves the sum a little off: the largest share absorbs it.
        w[biggest] += kWeightOne - sum;
    }
    return a;
}

// One output row of the first (vertical) pass: the source rows' bytes, each
// times its weight, summed, in units of 1/256 of a level. The products are
// the high halves of (byte << 8) * weight, which add up to at most 65280.
void blendRows(const std::uint8_t* const* rows, const std::uint32_t* weight, std::int32_t n, std::size_t bytes,
               std::uint16_t* out) {
    std::size_t i = 0;
    if (n == 1) {
        for (; i < bytes; ++i) out[i] = static_cast<std::uint16_t>(rows[0][i] << 8);
        return;
    }
    // With two or more rows no weight reaches 1 << 16, so each fits 16 bits.
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        __m128i lo = zero, hi = zero;
        for (std::int32_t t = 0; t < n; ++t) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + i));
            const __m128i w = _mm_set1_epi16(static_cast<short>(std::min<std::uint32_t>(weight[t], 0xFFFF)));
            lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, px), w));
            hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, px), w));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), hi);
    }
#endif
    for (; i < bytes; ++i) {
        std::uint32_t sum = 0;
        for (std::int32_t t = 0; t < n; ++t)
            sum += (static_cast<std::uint32_t>(rows[t][i]) << 8) * std::min<std::uint32_t>(weight[t], 0xFFFF) >> 16;
        out[i] = static_cast<std::uint16_t>(sum);
    }
}

}  // namespace

std::vector<std::uint8_t> scaleBgraToBgr(const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                                         std::uint32_t stride, std::int32_t outW, std::int32_t outH) {
    if (!bgra || width < 1 || height < 1 || outW < 1 || outH < 1 || stride < static_cast<std::uint32_t>(width) * 4)
        return {};
    // Separable: the rows an output row covers are blended first (a run of
    // whole bytes, done many at a time), then that one row is averaged
    // across to outW pixels. Working down first means the per-pixel pass
    // runs on outH rows instead of height.
    const AxisWeights cols = axisWeights(width, outW);
    const AxisWeights rows = axisWeights(height, outH);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t outRow = static_cast<std::size_t>(outW) * 3;
    std::vector<std::uint16_t> blended(rowBytes);
    std::vector<const std::uint8_t*> sources(static_cast<std::size_t>(rows.taps));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outH) * outRow);
    const auto xTaps = static_cast<std::size_t>(cols.taps);
    const auto yTaps = static_cast<std::size_t>(rows.taps);
    for (std::int32_t oy = 0; oy < outH; ++oy) {
        const std::int32_t n = rows.count[static_cast<std::size_t>(oy)];
        const std::int32_t sy0 = rows.first[static_cast<std::size_t>(oy)];
        for (std::int32_t t = 0; t < n; ++t)
            sources[static_cast<std::size_t>(t)] = bgra + static_cast<std::size_t>(sy0 + t) * stride;
        blendRows(sources.data(), rows.weight.data() + static_cast<std::size_t>(oy) * yTaps, n, rowBytes,
                  blended.data());
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(oy) * outRow;
        const std::uint32_t* w = cols.weight.data();
        for (std::int32_t ox = 0; ox < outW; ++ox, w += xTaps, dst += 3) {
            const std::uint16_t* p =
                blended.data() + static_cast<std::size_t>(cols.first[static_cast<std::size_t>(ox)]) * 4;
            // At most 65280 << 16 for weights that add up to 1 << 16.
            std::uint32_t b = 0, g = 0, r = 0;
            const std::int32_t m = cols.count[static_cast<std::size_t>(ox)];
            for (std::int32_t t = 0; t < m; ++t, p += 4) {
                b += w[t] * p[0];
                g += w[t] * p[1];
                r += w[t] * p[2];
            }
            dst[0] = static_cast<std::uint8_t>((b + (1u << 23)) >> 24);
            dst[1] = static_cast<std::uint8_t>((g + (1u << 23)) >> 24);
            dst[2] = static_cast<std::uint8_t>((r + (1u << 23)) >> 24);
        }
    }
    return out;
}

void setCaptureSource(CaptureSource source) {
    std::lock_guard guard(sourceLock());
    installed() = std::move(source);
}

CaptureSource captureSource() {
    {
        std::lock_guard guard(sourceLock());
        if (installed().capture) return installed();
    }
    return platformCaptureSource();
}

bool captureSupported() {
    CaptureSource s = captureSource();
    return s.isSupported && s.isSupported();
}

bool captureScreenAt(ScreenPoint at, CaptureResult& out) {
    CaptureSource s = captureSource();
    if (!s.capture || (s.isSupported && !s.isSupported())) return false;
    out = CaptureResult{};
    if (!s.capture(at, out)) return false;
    return !out.jpeg.empty() && out.region.width() > 0 && out.region.height() > 0 && out.srcW > 0 &&
           out.srcH > 0 && out.outW > 0 && out.outH > 0;
}

}  // namespace tamsel
