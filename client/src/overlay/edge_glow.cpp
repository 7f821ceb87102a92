#include "overlay/edge_glow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/text.h"

namespace tamsel {

EdgeGlowState& edgeGlowState() {
    static EdgeGlowState state;
    return state;
}

void setEdgeGlowTint(std::int64_t tint) {
    edgeGlowState().tint = static_cast<int>(clampInt(tint, 0, 2));
    requestEdgeGlowRepaint();
}

}  // namespace tamsel

namespace tamsel {

namespace {
constexpr double kPi = 3.14159;  // the constant the pulse and bars were tuned with
}

void ThreadStartGate::report(bool started) {
    {
        std::lock_guard<std::mutex> hold(lock);
        reported = started ? 1 : 2;
    }
    changed.notify_all();
}

ThreadStartGate::Outcome ThreadStartGate::wait(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, bound, [&] { return reported != 0; })) return Outcome::TimedOut;
    return reported == 1 ? Outcome::Started : Outcome::Failed;
}

void edgeGlowCommand(EdgeGlowState& state, int mode, const EdgeGlowPlatform& platform) {
    if (mode == 0) {
        if (state.threadRunning) platform.post(kEdgeGlowHide, 0);
        return;
    }
    if (!state.started.exchange(true)) {
        platform.startThread();
        if (state.gate.wait(kOverlayStartBound) != ThreadStartGate::Outcome::Started) state.threadFailed = true;
    }
    if (state.threadRunning) platform.post(kEdgeGlowShow, mode == 2 ? 1 : 0);
}

GlowColours edgeGlowColours(int tint) {
    switch (tint) {
        case 1: return {0x169E74, 0x4ADEA0, 0x37C98B};
        case 2: return {0x2B7BFF, 0x5ABEFF, 0x468BFF};
        default: return {0xB15CFF, 0xA882FF, 0x916CFF};
    }
}

float edgeGlowPulse(double seconds) {
    return static_cast<float>(std::sin(seconds * 2 * kPi / 2.6) * 0.18 + 0.82);
}

int edgeGlowRingAlpha(int ring, float intensity) {
    double f = 1.0 - ring / 34.0;
    double a = f * f * 0.42 * intensity * 255.0;
    return static_cast<int>(std::clamp(a, 0.0, 255.0));
}

float edgeGlowPillBarHeight(int bar, double seconds) {
    static constexpr float kBase[4] = {8, 18, 12, 6};
    if (bar < 0 || bar > 3) return 0;
    double wave = std::sin(bar * 1.1 + seconds * 6.0) * 0.5 + 0.5;
    return static_cast<float>((wave * 0.45 + 0.55) * kBase[bar]);
}

void edgeGlowOnShow(EdgeGlowModel& m, const ScreenRect& rect, bool withPill, std::uint64_t nowMs) {
    m.window = true;
    m.rect = rect;
    m.withPill = withPill;
    if (!m.shown) {
        m.showStart = nowMs;
        m.shown = true;
    }
    m.hiding = false;
    m.onScreen = true;
    m.timer = true;
}

void edgeGlowOnHide(EdgeGlowModel& m, std::uint64_t nowMs) {
    if (!m.window) return;
    if (m.shown) {
        m.hiding = true;
        m.hideStart = nowMs;
        m.timer = true;
    } else {
        m.timer = false;
        m.onScreen = false;
        m.shown = m.hiding = false;
    }
}

bool edgeGlowRepaintWanted(const EdgeGlowModel& m) { return m.window && m.shown && !m.hiding; }

bool edgeGlowOnTimer(EdgeGlowModel& m, std::uint64_t nowMs) {
    if (m.hiding && nowMs - m.hideStart >= kGlowFadeOutMs) {
        m.timer = false;
        m.onScreen = false;
        m.shown = m.hiding = false;
        return false;
    }
    return true;
}

void edgeGlowOnDisplayChange(EdgeGlowModel& m) {
    m.timer = false;
    m.onScreen = false;
    m.shown = m.hiding = false;
}

float edgeGlowOpacity(const EdgeGlowModel& m, std::uint64_t nowMs) {
    double in = nowMs >= m.showStart ? static_cast<double>(nowMs - m.showStart) : 0.0;
    double fade = std::min(in / kGlowFadeInMs, 1.0);
    if (m.hiding) {
        double out = nowMs >= m.hideStart ? static_cast<double>(nowMs - m.hideStart) : 0.0;
        fade *= std::max(1.0 - out / kGlowFadeOutMs, 0.0);
    }
    return static_cast<float>(fade);
}

GlowFrame edgeGlowFrameStep(GlowPushed& pushed, const ScreenRect& rect, int tint, float opacity, float pulse) {
    const float fade = std::clamp(opacity, 0.0f, 1.0f);
    const int fadeLevel = static_cast<int>(fade * 255);
    GlowFrame frame;
    frame.alpha = static_cast<std::uint8_t>(std::clamp(fade * pulse, 0.0f, 1.0f) * 255);
    if (!(rect == pushed.rect) || tint != pushed.tint || fadeLevel != pushed.fadeLevel) {
        frame.push = GlowPush::Pixels;
    } else if (frame.alpha != pushed.alpha) {
        frame.push = GlowPush::AlphaOnly;
    }
    pushed = {rect, tint, fadeLevel, frame.alpha};
    return frame;
}

std::uint32_t edgeGlowNextFrameMs(const EdgeGlowModel& m, const GlowPushed& pushed, std::uint64_t nowMs) {
    if (!m.timer || !m.shown) return kOverlayNoFrame;
    if (m.hiding || m.withPill || nowMs < m.showStart + kGlowFadeInMs) return kGlowFrameMs;
    // The pulse's period is 2.6 s: within as many frames its alpha has been
    // everywhere it goes.
    constexpr std::uint32_t kFramesAPulse = 2600 / kGlowFrameMs + 1;
    for (std::uint32_t k = 1; k < kFramesAPulse; ++k) {
        const std::uint64_t at = nowMs + static_cast<std::uint64_t>(k) * kGlowFrameMs;
        GlowPushed then = pushed;
        const GlowFrame frame = edgeGlowFrameStep(then, pushed.rect, pushed.tint, edgeGlowOpacity(m, at),
                                                  edgeGlowPulse(static_cast<double>(at - m.showStart) / 1000.0));
        if (frame.push != GlowPush::None) return k * kGlowFrameMs;
    }
    return kFramesAPulse * kGlowFrameMs;
}

namespace {

// The gradient of the border along the monitor's diagonal: c2, then c3 at
// the middle, then c1.
struct Gradient {
    float r[3], g[3], b[3];
    double dx, dy, inv;
    Gradient(const GlowColours& c, std::int32_t w, std::int32_t h) {
        const std::uint32_t stops[3] = {c.c2, c.c3, c.c1};
        for (int i = 0; i < 3; ++i) {
            r[i] = static_cast<float>((stops[i] >> 16) & 0xFF);
            g[i] = static_cast<float>((stops[i] >> 8) & 0xFF);
            b[i] = static_cast<float>(stops[i] & 0xFF);
        }
        dx = w;
        dy = h;
        double len2 = dx * dx + dy * dy;
        inv = len2 > 0 ? 1.0 / len2 : 0.0;
    }
    // Premultiplied pixel of this gradient's colour at (x, y) with alpha 0..1.
    std::uint32_t at(std::int32_t x, std::int32_t y, float alpha) const {
        float t = static_cast<float>(std::clamp(((x + 0.5) * dx + (y + 0.5) * dy) * inv, 0.0, 1.0));
        int seg = t < 0.5f ? 0 : 1;
        float u = seg == 0 ? t * 2 : (t - 0.5f) * 2;
        auto mix = [&](const float* c) { return c[seg] + (c[seg + 1] - c[seg]) * u; };
        auto byte = [&](float v) { return static_cast<std::uint32_t>(v * alpha + 0.5f); };
        std::uint32_t a = static_cast<std::uint32_t>(alpha * 255 + 0.5f);
        return (a << 24) | (byte(mix(r)) << 16) | (byte(mix(g)) << 8) | byte(mix(b));
    }
};

constexpr float kRingHalfWidth = 1.2f;
constexpr float kRingRadius = 14.0f;

// The alpha (0..1) all rings leave at a pixel whose centre is `distance[i]`
// from ring i's path: rings painted outermost first, each over the others.
template <typename Distance>
float ringsCover(const float* ringAlpha, Distance distance) {
    float clear = 1.0f;
    for (int i = 0; i < kGlowRings; ++i) {
        if (ringAlpha[i] <= 0) continue;
        // The part of the pixel's width the 2.4 px stroke covers.
        float cover = std::clamp(kRingHalfWidth + 0.5f - std::fabs(distance(i)), 0.0f, 1.0f);
        clear *= 1.0f - ringAlpha[i] * cover;
    }
    return 1.0f - clear;
}

// Signed distance from (px, py) to ring i's rounded rectangle on a w x h area.
float ringDistance(int i, float px, float py, float w, float h) {
    float inset = static_cast<float>(i + 1);
    float hx = (w - 2 * inset) / 2, hy = (h - 2 * inset) / 2;
    if (hx <= 0 || hy <= 0) return 1e9f;
    float r = std::min({kRingRadius, hx, hy});
    float qx = std::fabs(px - w / 2) - (hx - r), qy = std::fabs(py - h / 2) - (hy - r);
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

}  // namespace

void rasteriseEdgeGlow(BgraImage& out, std::int32_t w, std::int32_t h, int tint) {
    // The middle is never drawn: an image of the same size is only redrawn
    // along its band, and a new one starts clear.
    if (out.w != w || out.h != h || out.px.size() != static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0))
        out.reset(w, h);
    if (w <= 0 || h <= 0) return;
    float ringAlpha[kGlowRings];
    for (int i = 0; i < kGlowRings; ++i) ringAlpha[i] = edgeGlowRingAlpha(i, 1.0f) / 255.0f;
    const Gradient gradient(edgeGlowColours(tint), w, h);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    auto put = [&](std::int32_t x, std::int32_t y, float a) {
        out.px[static_cast<std::size_t>(y) * w + x] = a > 0 ? gradient.at(x, y, a) : 0;
    };
    auto exact = [&](std::int32_t x, std::int32_t y) {
        float px = x + 0.5f, py = y + 0.5f;
        return ringsCover(ringAlpha, [&](int i) { return ringDistance(i, px, py, fw, fh); });
    };
    // Nothing is drawn deeper than the last ring's stroke.
    const std::int32_t band = kGlowRings + 2;
    const std::int32_t corner = band + static_cast<std::int32_t>(kRingRadius) + 2;
    if (w < 2 * corner || h < 2 * corner) {
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) put(x, y, exact(x, y));
        return;
    }
    // Along the straight edges only the nearest edge counts, so the alpha is
    // a profile of the distance; the four corners mirror one worked out whole.
    float profile[band];
    for (int d = 0; d < band; ++d)
        profile[d] = ringsCover(ringAlpha, [&](int i) { return d + 0.5f - (i + 1); });
    std::vector<float> cornerAlpha(static_cast<std::size_t>(corner) * corner);
    for (std::int32_t y = 0; y < corner; ++y)
        for (std::int32_t x = 0; x < corner; ++x) cornerAlpha[static_cast<std::size_t>(y) * corner + x] = exact(x, y);
    for (std::int32_t y = 0; y < h; ++y) {
        const bool cornerRow = y < corner || y >= h - corner;
        const bool bandRow = y < band || y >= h - band;
        const std::int32_t cy = y < corner ? y : h - 1 - y;
        if (bandRow || cornerRow) {
            for (std::int32_t x = 0; x < w; ++x) {
                if (cornerRow && (x < corner || x >= w - corner)) {
                    const std::int32_t cx = x < corner ? x : w - 1 - x;
                    put(x, y, cornerAlpha[static_cast<std::size_t>(cy) * corner + cx]);
                } else if (bandRow) {
                    put(x, y, profile[std::min(y, h - 1 - y)]);
                } else if (x < band || x >= w - band) {
                    put(x, y, profile[std::min(x, w - 1 - x)]);
                }
            }
        } else {
            for (std::int32_t x = 0; x < band; ++x) put(x, y, profile[x]);
            for (std::int32_t x = w - band; x < w; ++x) put(x, y, profile[w - 1 - x]);
        }
    }
}

ScreenRect edgeGlowPillRect(const ScreenRect& monitor) {
    std::int32_t x = monitor.left + static_cast<std::int32_t>((monitor.width() - 176) * 0.5) - kPillInset;
    std::int32_t y = monitor.bottom - 120 - kPillInset;
    return {x, y, x + kPillWindowW, y + kPillWindowH};
}

PillBarsArea edgeGlowPillBarsArea() {
    // Bars at x + 30 + 7k, 3 wide, centred on y + 19, at most 18 high.
    return {kPillInset + 30, kPillInset + 19 - 10, 7 * 3 + 3, 20};
}

void drawEdgeGlowPillBars(BgraImage& pill, int tint, double seconds) {
    const std::uint32_t c3 = edgeGlowColours(tint).c3;
    for (int k = 0; k < 4; ++k) {
        float height = edgeGlowPillBarHeight(k, seconds);
        float centre = kPillInset + 19.0f;
        fillColumnBar(pill, kPillInset + 30 + 7 * k, 3, centre - height / 2, centre + height / 2, c3, 1.0f);
    }
}

std::array<ScreenRect, 4> edgeGlowBands(std::int32_t w, std::int32_t h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    // On a monitor smaller than two bands the bands meet and cover it whole.
    const std::int32_t top = std::min(kGlowBand, h / 2), bottom = std::max(h - kGlowBand, top);
    const std::int32_t left = std::min(kGlowBand, w / 2), right = std::max(w - kGlowBand, left);
    return {ScreenRect{0, 0, w, top}, ScreenRect{0, bottom, w, h}, ScreenRect{0, top, left, bottom},
            ScreenRect{right, top, w, bottom}};
}

}  // namespace tamsel
