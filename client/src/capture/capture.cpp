#include "capture/capture.h"

#include <algorithm>
#include <cmath>
#include <mutex>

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

std::vector<std::uint8_t> scaleBgraToBgr(const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                                         std::uint32_t stride, std::int32_t outW, std::int32_t outH) {
    if (!bgra || width < 1 || height < 1 || outW < 1 || outH < 1 || stride < static_cast<std::uint32_t>(width) * 4)
        return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * outH * 3);
    // Each output column covers [x0, x1) of the source in source pixels; the
    // spans and their per-pixel weights are the same for every row, so they
    // are worked out once.
    struct Span {
        std::int32_t first = 0, last = 0;  // source pixels touched, inclusive
        float headWeight = 0, tailWeight = 0;  // partial cover of first and last
    };
    auto spans = [](std::int32_t srcLen, std::int32_t outLen) {
        std::vector<Span> v(static_cast<std::size_t>(outLen));
        double step = static_cast<double>(srcLen) / outLen;
        for (std::int32_t i = 0; i < outLen; ++i) {
            double a = i * step, b = std::min<double>(srcLen, (i + 1) * step);
            Span s;
            s.first = static_cast<std::int32_t>(a);
            s.last = std::max(s.first, static_cast<std::int32_t>(std::ceil(b)) - 1);
            if (s.first == s.last) {
                s.headWeight = static_cast<float>(b - a);
                s.tailWeight = 0;
            } else {
                s.headWeight = static_cast<float>(s.first + 1 - a);
                s.tailWeight = static_cast<float>(b - s.last);
            }
            v[static_cast<std::size_t>(i)] = s;
        }
        return v;
    };
    const std::vector<Span> cols = spans(width, outW);
    const std::vector<Span> rows = spans(height, outH);
    auto weightOf = [](const Span& s, std::int32_t p) -> float {
        if (s.first == s.last) return s.headWeight;
        if (p == s.first) return s.headWeight;
        if (p == s.last) return s.tailWeight;
        return 1.0f;
    };
    // One row of column sums per output row, then the row's columns.
    std::vector<float> acc(static_cast<std::size_t>(width) * 3);
    for (std::int32_t oy = 0; oy < outH; ++oy) {
        const Span& rs = rows[static_cast<std::size_t>(oy)];
        std::fill(acc.begin(), acc.end(), 0.0f);
        float rowTotal = 0;
        for (std::int32_t sy = rs.first; sy <= rs.last; ++sy) {
            float wy = weightOf(rs, sy);
            rowTotal += wy;
            const std::uint8_t* src = bgra + static_cast<std::size_t>(sy) * stride;
            float* a = acc.data();
            for (std::int32_t sx = 0; sx < width; ++sx, src += 4, a += 3) {
                a[0] += wy * src[0];
                a[1] += wy * src[1];
                a[2] += wy * src[2];
            }
        }
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(oy) * outW * 3;
        for (std::int32_t ox = 0; ox < outW; ++ox, dst += 3) {
            const Span& cs = cols[static_cast<std::size_t>(ox)];
            float b = 0, g = 0, r = 0, total = 0;
            for (std::int32_t sx = cs.first; sx <= cs.last; ++sx) {
                float wx = weightOf(cs, sx);
                const float* a = acc.data() + static_cast<std::size_t>(sx) * 3;
                b += wx * a[0];
                g += wx * a[1];
                r += wx * a[2];
                total += wx;
            }
            float norm = total * rowTotal;
            auto put = [norm](float v) {
                float m = norm > 0 ? v / norm : 0;
                return static_cast<std::uint8_t>(std::clamp(m + 0.5f, 0.0f, 255.0f));
            };
            dst[0] = put(b);
            dst[1] = put(g);
            dst[2] = put(r);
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
