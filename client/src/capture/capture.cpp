#include "capture/capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "base/guarded.h"
#include "base/settings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsel {
namespace {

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

// The vector multiplies keep the high half of (level << 8) * weight, so a
// weight of exactly 1 << 16 (a single tap) is taken as 0xFFFF: one 256th of
// a level short, which the final rounding absorbs.
inline std::uint32_t clampWeight(std::uint32_t w) { return std::min<std::uint32_t>(w, 0xFFFF); }

// The per-output-pixel weights of the horizontal pass laid out for 16-byte
// sums: each entry is two neighbouring taps, each weight repeated over the
// four channels of its pixel, so one unaligned load of two pixels meets its
// weights in one multiply. Taps past a pixel's cover weigh zero.
struct PairedWeights {
    std::int32_t pairs = 0;             // entries per output pixel
    std::vector<std::uint16_t> lanes;   // 8 per entry
};

PairedWeights pairedWeights(const AxisWeights& a, std::int32_t outLen) {
    PairedWeights p;
    p.pairs = (a.taps + 1) / 2;
    p.lanes.assign(static_cast<std::size_t>(outLen) * static_cast<std::size_t>(p.pairs) * 8, 0);
    for (std::int32_t i = 0; i < outLen; ++i) {
        const std::uint32_t* w = a.weight.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(a.taps);
        std::uint16_t* dst = p.lanes.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(p.pairs) * 8;
        for (std::int32_t t = 0; t < a.taps; ++t)
            for (int c = 0; c < 4; ++c)
                dst[static_cast<std::size_t>(t) * 4 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint16_t>(clampWeight(w[t]));
    }
    return p;
}

struct ScalePass {
    const AxisWeights& cols;
    const PairedWeights& paired;
    std::int32_t outW;
};

// One output row of the first (vertical) pass: the source rows' bytes, each
// times its weight, summed, in units of 1/256 of a level, rounded once.
void blendRowsPlain(const std::uint8_t* const* rows, const std::uint32_t* weight, std::int32_t n, std::size_t bytes,
                    std::uint16_t* out, std::size_t from = 0) {
    for (std::size_t i = from; i < bytes; ++i) {
        // At most 255 << 16 for weights that add up to 1 << 16.
        std::uint32_t sum = 0;
        for (std::int32_t t = 0; t < n; ++t) sum += rows[t][i] * weight[t];
        out[i] = static_cast<std::uint16_t>((sum + 128) >> 8);
    }
}

// The second pass over one blended row: each output pixel's taps, weighted,
// rounded to bytes and stored as B, G, R.
void averageAcrossPlain(const std::uint16_t* blended, const ScalePass& pass, std::uint8_t* dst) {
    const AxisWeights& cols = pass.cols;
    const std::uint32_t* w = cols.weight.data();
    const auto xTaps = static_cast<std::size_t>(cols.taps);
    for (std::int32_t ox = 0; ox < pass.outW; ++ox, w += xTaps, dst += 3) {
        const std::uint16_t* p = blended + static_cast<std::size_t>(cols.first[static_cast<std::size_t>(ox)]) * 4;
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

#if defined(__SSE2__)
// The vector passes keep the high half of (level << 8) * weight, which drops
// up to 1/256 of a level per tap. Up to four taps that stays far below the
// final rounding; wider covers (pictures shrunk more than 3:1 on an axis)
// take the plain passes, which round once, as a flat area would otherwise
// come out darker.

// N source rows, their weights held in registers.
template <int N>
void blendRowsSse2N(const std::uint8_t* const* rows, const std::uint32_t* weight, std::size_t bytes,
                    std::uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i w[N];
    for (int t = 0; t < N; ++t) w[t] = _mm_set1_epi16(static_cast<short>(clampWeight(weight[t])));
    std::size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i lo = zero, hi = zero;
        for (int t = 0; t < N; ++t) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + i));
            lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, px), w[t]));
            hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, px), w[t]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), hi);
    }
    blendRowsPlain(rows, weight, N, bytes, out, i);
}

void blendRowsSse2(const std::uint8_t* const* rows, const std::uint32_t* weight, std::int32_t n, std::size_t bytes,
                   std::uint16_t* out) {
    if (n == 1) {
        const __m128i zero = _mm_setzero_si128();
        std::size_t i = 0;
        for (; i + 16 <= bytes; i += 16) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(zero, px));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(zero, px));
        }
        for (; i < bytes; ++i) out[i] = static_cast<std::uint16_t>(rows[0][i] << 8);
        return;
    }
    // With two or more rows no weight reaches 1 << 16, so each fits 16 bits.
    switch (n) {
    case 2: return blendRowsSse2N<2>(rows, weight, bytes, out);
    case 3: return blendRowsSse2N<3>(rows, weight, bytes, out);
    case 4: return blendRowsSse2N<4>(rows, weight, bytes, out);
    default: return blendRowsPlain(rows, weight, n, bytes, out);
    }
}

// Sums of one output pixel's taps, two at a time: B, G, R, A in the low
// four lanes, in units of 1/256 of a level (at most 65280, so 16 bits hold
// them). The blended row has room past its end for the last pixels' taps.
template <std::int32_t Pairs>
inline __m128i tapSumSse2(const std::uint16_t* blended, const ScalePass& pass, std::int32_t ox) {
    const std::uint16_t* p = blended + static_cast<std::size_t>(pass.cols.first[static_cast<std::size_t>(ox)]) * 4;
    const std::uint16_t* w = pass.paired.lanes.data() + static_cast<std::size_t>(ox) * Pairs * 8;
    __m128i sum = _mm_setzero_si128();
    for (std::int32_t k = 0; k < Pairs; ++k, p += 8, w += 8)
        sum = _mm_add_epi16(sum, _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
    return _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
}

// Pairs: entries of two taps per output pixel.
template <std::int32_t Pairs>
void averageAcrossSse2N(const std::uint16_t* blended, const ScalePass& pass, std::uint8_t* dst) {
    const __m128i half = _mm_set1_epi16(128);
    std::int32_t ox = 0;
    // Four pixels at a time, each stored as four bytes: the fourth lands on
    // the next pixel's first byte and is written over by it, so the row's
    // last pixel is left to the careful tail.
    for (; ox + 4 < pass.outW; ox += 4, dst += 12) {
        const __m128i s0 = tapSumSse2<Pairs>(blended, pass, ox), s1 = tapSumSse2<Pairs>(blended, pass, ox + 1);
        const __m128i s2 = tapSumSse2<Pairs>(blended, pass, ox + 2), s3 = tapSumSse2<Pairs>(blended, pass, ox + 3);
        const __m128i a = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s0, s1), half), 8);
        const __m128i b = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s2, s3), half), 8);
        const __m128i bytes = _mm_packus_epi16(a, b);
        alignas(16) std::uint32_t px[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(px), bytes);
        for (int j = 0; j < 4; ++j) std::memcpy(dst + 3 * j, &px[j], 4);
    }
    for (; ox < pass.outW; ++ox, dst += 3) {
        const __m128i s = _mm_srli_epi16(_mm_add_epi16(tapSumSse2<Pairs>(blended, pass, ox), half), 8);
        const auto px = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
        std::memcpy(dst, &px, 3);
    }
}

void averageAcrossSse2(const std::uint16_t* blended, const ScalePass& pass, std::uint8_t* dst) {
    if (pass.paired.pairs == 1) return averageAcrossSse2N<1>(blended, pass, dst);
    if (pass.paired.pairs == 2) return averageAcrossSse2N<2>(blended, pass, dst);
    averageAcrossPlain(blended, pass, dst);
}
#endif

}  // namespace

std::vector<ScaleKernel> availableScaleKernels() {
    std::vector<ScaleKernel> kernels{ScaleKernel::Plain};
#if defined(__SSE2__)
    kernels.push_back(ScaleKernel::Sse2);
#endif
    return kernels;
}

bool scaleBgraToBgrInto(ScaleKernel kernel, const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                        std::uint32_t stride, std::int32_t outW, std::int32_t outH, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!bgra || width < 1 || height < 1 || outW < 1 || outH < 1 || stride < static_cast<std::uint32_t>(width) * 4)
        return false;
    const std::vector<ScaleKernel> kernels = availableScaleKernels();
    if (std::find(kernels.begin(), kernels.end(), kernel) == kernels.end()) return false;
    // Separable: the rows an output row covers are blended first (a run of
    // whole bytes, done many at a time), then that one row is averaged
    // across to outW pixels. Working down first means the per-pixel pass
    // runs on outH rows instead of height.
    const AxisWeights cols = axisWeights(width, outW);
    const AxisWeights rows = axisWeights(height, outH);
    const PairedWeights paired = pairedWeights(cols, outW);
    const ScalePass pass{cols, paired, outW};
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t outRow = static_cast<std::size_t>(outW) * 3;
    // Room past the row for the two-pixel loads of the last pixels' taps,
    // which weigh zero there.
    std::vector<std::uint16_t> blended(rowBytes + static_cast<std::size_t>(paired.pairs) * 8 + 8, 0);
    std::vector<const std::uint8_t*> sources(static_cast<std::size_t>(rows.taps));
    out.resize(static_cast<std::size_t>(outH) * outRow);
    const auto yTaps = static_cast<std::size_t>(rows.taps);
    for (std::int32_t oy = 0; oy < outH; ++oy) {
        const std::int32_t n = rows.count[static_cast<std::size_t>(oy)];
        const std::int32_t sy0 = rows.first[static_cast<std::size_t>(oy)];
        for (std::int32_t t = 0; t < n; ++t)
            sources[static_cast<std::size_t>(t)] = bgra + static_cast<std::size_t>(sy0 + t) * stride;
        const std::uint32_t* yWeights = rows.weight.data() + static_cast<std::size_t>(oy) * yTaps;
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(oy) * outRow;
        switch (kernel) {
#if defined(__SSE2__)
        case ScaleKernel::Sse2:
            blendRowsSse2(sources.data(), yWeights, n, rowBytes, blended.data());
            averageAcrossSse2(blended.data(), pass, dst);
            break;
#endif
        default:
            blendRowsPlain(sources.data(), yWeights, n, rowBytes, blended.data());
            averageAcrossPlain(blended.data(), pass, dst);
            break;
        }
    }
    return true;
}

std::vector<std::uint8_t> scaleBgraToBgrWith(ScaleKernel kernel, const std::uint8_t* bgra, std::int32_t width,
                                             std::int32_t height, std::uint32_t stride, std::int32_t outW,
                                             std::int32_t outH) {
    std::vector<std::uint8_t> out;
    scaleBgraToBgrInto(kernel, bgra, width, height, stride, outW, outH, out);
    return out;
}

std::vector<std::uint8_t> scaleBgraToBgr(const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                                         std::uint32_t stride, std::int32_t outW, std::int32_t outH) {
    return scaleBgraToBgrWith(fastestScaleKernel(), bgra, width, height, stride, outW, outH);
}

ScaleKernel fastestScaleKernel() {
    static const ScaleKernel fastest = availableScaleKernels().back();
    return fastest;
}

void fillMissing(CapturePort& installed, const CapturePort& platform) {
    if (!installed.isSupported) installed.isSupported = platform.isSupported;
    if (!installed.capture) installed.capture = platform.capture;
}

Seam<std::function<std::string()>>& screenPictureGate() {
    static Seam<std::function<std::string()>> seam(
        std::function<std::string()>([] { return std::string(listeningRefusal(loadAssistantSettings())); }));
    return seam;
}

std::string screenPictureRefusal() {
    std::function<std::string()> gate = screenPictureGate().get();
    return gate ? gate() : std::string();
}

Seam<CapturePort>& captureSeam() {
    static Seam<CapturePort> seam(platformCapturePort());
    return seam;
}

bool captureSupported() {
    CapturePort s = captureSeam().get();
    return s.isSupported && s.isSupported();
}

namespace {

Guarded<std::vector<CaptureCurtain>>& captureCurtains() {
    static Guarded<std::vector<CaptureCurtain>> curtains;
    return curtains;
}

// What the curtains took off for the picture this thread is taking, kept by
// that picture's DrawnCurtains. A plain pointer: this toolchain frees a
// thread_local object's storage at a thread's end before its destructor
// runs, and a vector's destructor then frees what the freed block holds.
thread_local const std::vector<CurtainedWindow>* drawnCurtains = nullptr;

// Takes what the curtains cover off the screen for as long as it lives;
// puts it back in the reverse order.
class DrawnCurtains {
public:
    DrawnCurtains()
        : curtains_(captureCurtains().with([](const std::vector<CaptureCurtain>& c) { return c; })),
          outer_(drawnCurtains) {
        for (const CaptureCurtain& c : curtains_)
            if (c.hide) c.hide(drawn_);
        drawnCurtains = &drawn_;
    }
    ~DrawnCurtains() {
        drawnCurtains = outer_;
        for (auto c = curtains_.rbegin(); c != curtains_.rend(); ++c)
            if (c->show) c->show();
    }
    DrawnCurtains(const DrawnCurtains&) = delete;
    DrawnCurtains& operator=(const DrawnCurtains&) = delete;

private:
    std::vector<CaptureCurtain> curtains_;
    std::vector<CurtainedWindow> drawn_;
    const std::vector<CurtainedWindow>* outer_;
};

ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
    ScreenRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

std::uint32_t pixelAt(const std::uint8_t* rows, std::int32_t width, std::int32_t x, std::int32_t y) {
    std::uint32_t p;
    std::memcpy(&p, rows + (static_cast<std::size_t>(y) * width + x) * 4, 4);
    return p & 0xFFFFFFu;
}

// Whether the picture still holds the window: some of the pixels it drew are
// as they were while it showed. A few may be so by chance (what lies beneath
// has the same colour there); a window not yet gone keeps them all.
bool stillHolds(const ScreenRect& area, const std::vector<std::uint8_t>& bgra, const CurtainedWindow& w,
                const ScreenRect& seen) {
    const std::int32_t ww = w.area.width();
    std::size_t drawn = 0, same = 0;
    for (std::int32_t y = seen.top; y < seen.bottom; ++y)
        for (std::int32_t x = seen.left; x < seen.right; ++x) {
            const std::size_t i = static_cast<std::size_t>(y - w.area.top) * ww + (x - w.area.left);
            if (!w.drawn.empty() && !w.drawn[i]) continue;
            ++drawn;
            if (pixelAt(bgra.data(), area.width(), x - area.left, y - area.top) ==
                pixelAt(w.before.data(), ww, x - w.area.left, y - w.area.top))
                ++same;
        }
    return same > 0 && same * 32 >= drawn;
}

void pasteRows(const ScreenRect& area, std::vector<std::uint8_t>& bgra, const ScreenRect& r,
               const std::vector<std::uint8_t>& rows) {
    const std::size_t rowBytes = static_cast<std::size_t>(r.width()) * 4;
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        std::memcpy(bgra.data() + (static_cast<std::size_t>(y - area.top) * area.width() + (r.left - area.left)) * 4,
                    rows.data() + static_cast<std::size_t>(y - r.top) * rowBytes, rowBytes);
}

void cover(const ScreenRect& area, std::vector<std::uint8_t>& bgra, const ScreenRect& r) {
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        for (std::int32_t x = r.left; x < r.right; ++x)
            std::memcpy(bgra.data() + (static_cast<std::size_t>(y - area.top) * area.width() + (x - area.left)) * 4,
                        &kCurtainCover, 4);
}

}  // namespace

void addCaptureCurtain(CaptureCurtain curtain) {
    captureCurtains().with([&](std::vector<CaptureCurtain>& c) { c.push_back(std::move(curtain)); });
}

const std::vector<CurtainedWindow>& curtainedWindows() {
    static const std::vector<CurtainedWindow> none;
    return drawnCurtains ? *drawnCurtains : none;
}

int keepCurtainedWindowsOut(const ScreenRect& area, std::vector<std::uint8_t>& bgra,
                            const std::vector<CurtainedWindow>& windows,
                            const std::function<bool(const ScreenRect&, std::vector<std::uint8_t>&)>& reread) {
    if (area.width() <= 0 || area.height() <= 0 ||
        bgra.size() != static_cast<std::size_t>(area.width()) * area.height() * 4)
        return 0;
    int covered = 0;
    std::vector<std::uint8_t> rows;
    for (const CurtainedWindow& w : windows) {
        const ScreenRect seen = intersect(area, w.area);
        if (seen.width() <= 0 || seen.height() <= 0) continue;
        const std::size_t pixels = static_cast<std::size_t>(w.area.width()) * w.area.height();
        const bool known = w.before.size() == pixels * 4 && (w.drawn.empty() || w.drawn.size() == pixels);
        bool holds = !known || stillHolds(area, bgra, w, seen);
        // Not a timed wait: each copy asks the screen again, and the threads
        // that draw what lies beneath get the processor in between.
        for (int n = 0; known && holds && n < kCurtainRereads; ++n) {
            std::this_thread::yield();
            if (!reread || !reread(seen, rows) || rows.size() != static_cast<std::size_t>(seen.width()) * seen.height() * 4)
                break;
            pasteRows(area, bgra, seen, rows);
            holds = stillHolds(area, bgra, w, seen);
        }
        if (holds) {
            cover(area, bgra, seen);
            ++covered;
        }
    }
    return covered;
}

bool captureScreenAt(ScreenPoint at, CaptureResult& out) {
    CapturePort s = captureSeam().get();
    if (!s.capture || (s.isSupported && !s.isSupported())) return false;
    out = CaptureResult{};
    if (!screenPictureRefusal().empty()) return false;
    bool taken;
    {
        DrawnCurtains drawn;
        taken = s.capture(at, out);
    }
    if (!taken) return false;
    return !out.jpeg.empty() && out.region.width() > 0 && out.region.height() > 0 && out.srcW > 0 &&
           out.srcH > 0 && out.outW > 0 && out.outH > 0;
}

bool captureScreenArea(const ScreenRect& area, std::vector<std::uint8_t>& bgra) {
    bgra.clear();
    if (area.width() <= 0 || area.height() <= 0) return false;
    if (!screenPictureRefusal().empty()) return false;
    bool taken;
    {
        DrawnCurtains drawn;
        taken = copyScreenAreaWithoutCurtained(area, bgra);
    }
    if (!taken || bgra.size() != static_cast<std::size_t>(area.width()) * area.height() * 4) {
        bgra.clear();
        return false;
    }
    return true;
}

}  // namespace tamsel
