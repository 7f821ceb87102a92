// The edge glow's timings, its show and hide rules, the start of its thread
// and the border image it draws once per size and tint.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "overlay/edge_glow.h"

namespace tamsel {
namespace {

TEST(EdgeGlowTables, RingAlphaPulseFadesAndPillBars) {
    struct Ring {
        int ring;
        float intensity;
        int alpha;
    };
    for (const Ring& r : std::vector<Ring>{{0, 1, 107}, {1, 1, 100}, {16, 1, 30}, {30, 1, 1}, {31, 1, 0},
                                          {33, 1, 0}, {0, 0.5f, 53}, {0, 0.64f, 68}, {0, 0, 0}, {0, 3, 255}})
        EXPECT_EQ(edgeGlowRingAlpha(r.ring, r.intensity), r.alpha) << r.ring << " at " << r.intensity;

    // Period 2.6 s: 0.82 at rest, 1 at a quarter, 0.64 at three quarters.
    struct Pulse {
        double seconds;
        float value;
    };
    for (const Pulse& p : std::vector<Pulse>{{0, 0.82f}, {0.65, 1.0f}, {1.3, 0.82f}, {1.95, 0.64f}, {2.6, 0.82f}})
        EXPECT_NEAR(edgeGlowPulse(p.seconds), p.value, 1e-3) << p.seconds;
    for (double t = 0; t < 6; t += 0.01) {
        ASSERT_GE(edgeGlowPulse(t), 0.64f - 1e-4f);
        ASSERT_LE(edgeGlowPulse(t), 1.0f + 1e-4f);
    }

    EdgeGlowModel m;
    edgeGlowOnShow(m, {0, 0, 1920, 1080}, true, 1000);
    struct Fade {
        std::uint64_t at;
        float opacity;
    };
    for (const Fade& f : std::vector<Fade>{{1000, 0}, {1130, 0.5f}, {1260, 1}, {5000, 1}})
        EXPECT_NEAR(edgeGlowOpacity(m, f.at), f.opacity, 1e-4) << f.at;
    edgeGlowOnHide(m, 6000);
    for (const Fade& f : std::vector<Fade>{{6000, 1}, {6160, 0.5f}, {6320, 0}, {9000, 0}})
        EXPECT_NEAR(edgeGlowOpacity(m, f.at), f.opacity, 1e-4) << f.at;

    // At 0 s: ((sin(1.1 k) / 2 + 0.5) x 0.45 + 0.55) x base (8, 18, 12, 6).
    const float bars[4] = {6.2f, 17.5594f, 11.4829f, 4.4370f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(edgeGlowPillBarHeight(k, 0), bars[k], 1e-3) << k;
    for (double t = 0; t < 3; t += 0.05)
        for (int k = 0; k < 4; ++k) {
            const float base[4] = {8, 18, 12, 6};
            ASSERT_GE(edgeGlowPillBarHeight(k, t), 0.55f * base[k] - 1e-4f);
            ASSERT_LE(edgeGlowPillBarHeight(k, t), base[k] + 1e-4f);
        }
}

TEST(EdgeGlowRules, ShowsHidesRepaintsAndDisplayChanges) {
    EdgeGlowModel m;
    // A hide or a tint before any show changes nothing.
    edgeGlowOnHide(m, 10);
    EXPECT_FALSE(m.onScreen);
    EXPECT_FALSE(edgeGlowRepaintWanted(m));

    // Glow with the pill, then without: the pill goes, the fade-in is not redone.
    edgeGlowOnShow(m, {0, 0, 1920, 1080}, true, 100);
    EXPECT_TRUE(edgeGlowPillWanted(m));
    edgeGlowOnShow(m, {0, 0, 1920, 1080}, false, 400);
    EXPECT_FALSE(edgeGlowPillWanted(m));
    EXPECT_EQ(m.showStart, 100u);
    EXPECT_FLOAT_EQ(edgeGlowOpacity(m, 400), 1.0f);
    EXPECT_TRUE(edgeGlowRepaintWanted(m));

    // A fade-out drops the pill and takes no repaint; a show cancels it.
    edgeGlowOnShow(m, {0, 0, 1920, 1080}, true, 500);
    edgeGlowOnHide(m, 600);
    EXPECT_FALSE(edgeGlowPillWanted(m));
    EXPECT_FALSE(edgeGlowRepaintWanted(m));
    EXPECT_TRUE(edgeGlowOnTimer(m, 700));
    edgeGlowOnShow(m, {0, 0, 1920, 1080}, true, 750);
    EXPECT_FALSE(m.hiding);
    EXPECT_FLOAT_EQ(edgeGlowOpacity(m, 750), 1.0f);

    // The fade-out ends 320 ms after the hide; a tint then repaints nothing.
    edgeGlowOnHide(m, 1000);
    EXPECT_TRUE(edgeGlowOnTimer(m, 1319));
    EXPECT_FALSE(edgeGlowOnTimer(m, 1320));
    EXPECT_FALSE(m.onScreen);
    EXPECT_FALSE(m.timer);
    EXPECT_FALSE(edgeGlowRepaintWanted(m));
    // A hide while hidden stays hidden at once.
    edgeGlowOnHide(m, 1400);
    EXPECT_FALSE(m.onScreen);
    EXPECT_FALSE(m.timer);

    // A display change hides it; the next show covers the new rectangle and fades in again.
    edgeGlowOnShow(m, {0, 0, 1920, 1080}, false, 2000);
    edgeGlowOnDisplayChange(m);
    EXPECT_FALSE(m.onScreen);
    EXPECT_FALSE(m.timer);
    EXPECT_FALSE(edgeGlowRepaintWanted(m));
    edgeGlowOnShow(m, {-1280, 0, 0, 1024}, false, 3000);
    EXPECT_EQ(m.rect.left, -1280);
    EXPECT_EQ(m.rect.bottom, 1024);
    EXPECT_EQ(m.showStart, 3000u);
    EXPECT_FLOAT_EQ(edgeGlowOpacity(m, 3000), 0.0f);
}

// Frames of a glow shown at 0 ms, one every 33 ms, as the glow thread steps
// them: what each asks of the band windows.
struct GlowRun {
    EdgeGlowModel model;
    GlowPushed pushed;
    ScreenRect rect{0, 0, 1920, 1080};
    int tint = 0;
    std::uint64_t now = 0;
    GlowFrame frame() {
        const float opacity = edgeGlowOpacity(model, now);
        const float pulse = edgeGlowPulse((now - model.showStart) / 1000.0);
        GlowFrame f = edgeGlowFrameStep(pushed, rect, tint, opacity, pulse);
        EXPECT_EQ(f.alpha, static_cast<int>(std::clamp(opacity * pulse, 0.0f, 1.0f) * 255)) << now;
        return f;
    }
    // Steps frames until `until` ms and counts what they asked for.
    std::array<int, 3> runTo(std::uint64_t until) {
        std::array<int, 3> counts{};
        for (; now < until; now += 33) ++counts[static_cast<int>(frame().push)];
        return counts;
    }
};

TEST(EdgeGlowFrames, OnlyTheFadesTintAndMonitorPushPixelsAndThePulseSetsOnlyTheConstantAlpha) {
    constexpr int kNone = 0, kAlpha = 1, kPixels = 2;
    GlowRun run;
    edgeGlowOnShow(run.model, run.rect, true, 0);
    // The fade-in: each of its frames is a new fade level, so a pixel push.
    std::array<int, 3> fadeIn = run.runTo(kGlowFadeInMs);
    EXPECT_EQ(fadeIn[kPixels], 8);
    EXPECT_EQ(fadeIn[kAlpha] + fadeIn[kNone], 0);
    // The first frame at full opacity is the last fade level.
    EXPECT_EQ(run.frame().push, GlowPush::Pixels);
    run.now += 33;
    // Two pulses at full opacity: no pixel push, the constant alpha follows
    // the pulse (its whole range, 0.64..1, is reached), and a frame whose
    // alpha is the one set sends nothing.
    int lowest = 255, highest = 0;
    std::array<int, 3> pulse{};
    for (const std::uint64_t end = run.now + 5200; run.now < end; run.now += 33) {
        const GlowFrame f = run.frame();
        ++pulse[static_cast<int>(f.push)];
        lowest = std::min<int>(lowest, f.alpha);
        highest = std::max<int>(highest, f.alpha);
    }
    EXPECT_EQ(pulse[kPixels], 0);
    EXPECT_GT(pulse[kAlpha], 100);
    EXPECT_GT(pulse[kNone], 0);  // at the pulse's top and bottom
    EXPECT_LE(lowest, 165);
    EXPECT_GE(highest, 253);

    // A tint, a monitor of another size and a push that failed each push the
    // pixels once, then the pulse goes on alone.
    const auto once = [&](const char* what, auto change) {
        change();
        EXPECT_EQ(run.frame().push, GlowPush::Pixels) << what;
        run.now += 33;
        std::array<int, 3> after = run.runTo(run.now + 330);
        EXPECT_EQ(after[kPixels], 0) << what;
        EXPECT_GT(after[kAlpha], 0) << what;
    };
    once("tint", [&] { run.tint = 2; });
    once("monitor", [&] { run.rect = {-1280, 0, 0, 1024}; });
    once("failed push", [&] { run.pushed = GlowPushed{}; });

    // The fade-out (asked for between two frames) pushes the pixels on each
    // frame until it ends.
    edgeGlowOnHide(run.model, run.now - 10);
    const std::uint64_t hidden = run.now - 10 + kGlowFadeOutMs;
    std::array<int, 3> fadeOut{};
    for (; edgeGlowOnTimer(run.model, run.now); run.now += 33) ++fadeOut[static_cast<int>(run.frame().push)];
    EXPECT_GE(run.now, hidden);
    EXPECT_EQ(fadeOut[kPixels], 10);
    EXPECT_EQ(fadeOut[kAlpha] + fadeOut[kNone], 0);
}

// The thread's clock as the model schedules it: frames at the times it asks
// for, beside frames every 33 ms over the same span, which would show the
// same glow.
TEST(EdgeGlowFrames, TheClockWakesOnlyForAFrameThatChangesWhatTheWindowsHold) {
    GlowRun hidden;
    EXPECT_EQ(edgeGlowNextFrameMs(hidden.model, hidden.pushed, 0), kOverlayNoFrame);

    // The pill's bars and the fades move on every frame.
    GlowRun pill;
    edgeGlowOnShow(pill.model, pill.rect, true, 0);
    for (pill.now = 0; pill.now < 5000; pill.now += 33) {
        pill.frame();
        ASSERT_EQ(edgeGlowNextFrameMs(pill.model, pill.pushed, pill.now), kGlowFrameMs) << pill.now;
    }

    GlowRun alone, every;
    edgeGlowOnShow(alone.model, alone.rect, false, 0);
    edgeGlowOnShow(every.model, every.rect, false, 0);
    int woken = 0, ticks = 0, longest = 0;
    for (alone.now = 0; alone.now < 5200;) {
        // The frame it wakes for changes what the windows hold.
        EXPECT_NE(alone.frame().push, GlowPush::None) << alone.now;
        ++woken;
        const std::uint32_t next = edgeGlowNextFrameMs(alone.model, alone.pushed, alone.now);
        ASSERT_NE(next, kOverlayNoFrame);
        ASSERT_EQ(next % kGlowFrameMs, 0u) << alone.now;  // on the 33 ms grid
        if (alone.now < kGlowFadeInMs) {
            EXPECT_EQ(next, kGlowFrameMs) << alone.now;
        }
        longest = std::max<int>(longest, static_cast<int>(next));
        // Every 33 ms frame in between would have sent nothing.
        every.pushed = alone.pushed;
        for (every.now = alone.now + 33; every.now < alone.now + next; every.now += 33, ++ticks)
            ASSERT_EQ(every.frame().push, GlowPush::None) << every.now;
        alone.now += next;
        ++ticks;
    }
    // Near the pulse's top and bottom its alpha holds for several frames.
    EXPECT_LT(woken, ticks);
    EXPECT_GE(longest, 3 * static_cast<int>(kGlowFrameMs));
    EXPECT_LT(longest, 2600);

    // A push that failed wants the next frame at once; so does a fade-out,
    // until it ends and the clock stops.
    alone.pushed = GlowPushed{};
    EXPECT_EQ(edgeGlowNextFrameMs(alone.model, alone.pushed, alone.now), kGlowFrameMs);
    edgeGlowOnHide(alone.model, alone.now);
    alone.frame();
    EXPECT_EQ(edgeGlowNextFrameMs(alone.model, alone.pushed, alone.now), kGlowFrameMs);
    EXPECT_FALSE(edgeGlowOnTimer(alone.model, alone.now + kGlowFadeOutMs));
    EXPECT_EQ(edgeGlowNextFrameMs(alone.model, alone.pushed, alone.now + kGlowFadeOutMs), kOverlayNoFrame);
}

// A stand-in platform: records posts and starts; its "thread" reports as told.
struct FakeGlowPlatform {
    int starts = 0;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> posts;
    EdgeGlowPlatform make(EdgeGlowState& state, bool startsWell) {
        return {[this, &state, startsWell] {
                    ++starts;
                    if (startsWell) state.threadRunning = true;
                    state.gate.report(startsWell);
                },
                [this](std::uint32_t msg, std::uintptr_t wp) { posts.emplace_back(msg, wp); }};
    }
};

TEST(EdgeGlowCommand, StartsTheThreadOnceOnTheFirstShowOnly) {
    EdgeGlowState state;
    FakeGlowPlatform fake;
    EdgeGlowPlatform platform = fake.make(state, true);
    edgeGlowCommand(state, 0, platform);
    EXPECT_EQ(fake.starts, 0);
    EXPECT_TRUE(fake.posts.empty());
    EXPECT_FALSE(state.started);

    edgeGlowCommand(state, 2, platform);
    edgeGlowCommand(state, 1, platform);
    edgeGlowCommand(state, 0, platform);
    EXPECT_EQ(fake.starts, 1);
    using Post = std::pair<std::uint32_t, std::uintptr_t>;
    EXPECT_EQ(fake.posts, (std::vector<Post>{{kEdgeGlowShow, 1}, {kEdgeGlowShow, 0}, {kEdgeGlowHide, 0}}));
}

TEST(EdgeGlowCommand, AThreadThatFailsIsNotWaitedForAgain) {
    EdgeGlowState state;
    FakeGlowPlatform fake;
    EdgeGlowPlatform platform = fake.make(state, false);
    edgeGlowCommand(state, 2, platform);
    edgeGlowCommand(state, 1, platform);
    edgeGlowCommand(state, 0, platform);
    EXPECT_EQ(fake.starts, 1);
    EXPECT_TRUE(state.threadFailed);
    EXPECT_TRUE(fake.posts.empty());

    // A thread that never reports leaves its starter at the bound.
    ThreadStartGate silent;
    EXPECT_EQ(silent.wait(std::chrono::milliseconds(1)), ThreadStartGate::Outcome::TimedOut);
}

TEST(EdgeGlowImage, FallsFromTheEdgeToNothingAndLeavesTheCentreClear) {
    BgraImage img;
    rasteriseEdgeGlow(img, 1920, 1080, 0);
    ASSERT_EQ(img.w, 1920);
    ASSERT_EQ(img.h, 1080);
    // Along the middle of each edge the alpha falls monotonically from the
    // outermost ring (1 px in) to zero before 36 px; the edges agree.
    for (int d = 0; d < 60; ++d) {
        int left = alphaOf(img.at(d, 540)), right = alphaOf(img.at(1919 - d, 540));
        int top = alphaOf(img.at(960, d)), bottom = alphaOf(img.at(960, 1079 - d));
        EXPECT_EQ(left, right) << d;
        EXPECT_EQ(top, bottom) << d;
        EXPECT_EQ(left, top) << d;
        if (d > 1) {
            EXPECT_LE(left, alphaOf(img.at(d - 1, 540)) + 1) << d;
        }
        if (d >= 36) {
            EXPECT_EQ(left, 0) << d;
        }
    }
    EXPECT_GT(alphaOf(img.at(1, 540)), 150);
    EXPECT_GT(alphaOf(img.at(20, 540)), 0);
    for (int y = 40; y < 1040; y += 97)
        for (int x = 40; x < 1880; x += 101) ASSERT_EQ(img.at(x, y), 0u) << x << "," << y;
    // Corners are rounded, so the very corner is fainter than the edge's middle,
    // and the four corners mirror each other.
    EXPECT_LT(alphaOf(img.at(0, 0)), alphaOf(img.at(0, 540)));
    for (int d = 0; d < 56; d += 3) {
        int a = alphaOf(img.at(d, d / 2));
        EXPECT_EQ(a, alphaOf(img.at(1919 - d, d / 2))) << d;
        EXPECT_EQ(a, alphaOf(img.at(d, 1079 - d / 2))) << d;
    }
    // Where the corner's own working meets the edge's profile, nothing jumps.
    for (int y = 0; y < 36; ++y) EXPECT_NEAR(alphaOf(img.at(52, y)), alphaOf(img.at(51, y)), 1) << y;
    // Premultiplied: no channel exceeds the alpha.
    for (int d = 0; d < 36; ++d) {
        std::uint32_t p = img.at(d, 300);
        for (int shift = 0; shift < 24; shift += 8) ASSERT_LE((p >> shift) & 0xFF, p >> 24) << d;
    }
}

TEST(EdgeGlowImage, TheTintColoursTheGradientAndSmallAreasAreWorkedOutWhole) {
    // Tint 1 green: c2 #4ADEA0 at the top-left, c1 #169E74 at the bottom-right.
    BgraImage img;
    rasteriseEdgeGlow(img, 800, 600, 1);
    auto unpremultiplied = [](std::uint32_t p, int shift) {
        return static_cast<int>(std::lround(((p >> shift) & 0xFF) * 255.0 / (p >> 24)));
    };
    std::uint32_t topLeft = img.at(2, 10), bottomRight = img.at(797, 589);
    EXPECT_NEAR(unpremultiplied(topLeft, 8), 0xDE, 6);
    EXPECT_NEAR(unpremultiplied(bottomRight, 8), 0x9E, 6);
    EXPECT_NEAR(unpremultiplied(bottomRight, 16), 0x16, 6);

    // Redrawn in place with another tint, it is what a fresh image of that tint is.
    BgraImage fresh;
    rasteriseEdgeGlow(fresh, 800, 600, 2);
    rasteriseEdgeGlow(img, 800, 600, 2);
    EXPECT_TRUE(img.px == fresh.px);

    BgraImage small;
    rasteriseEdgeGlow(small, 60, 40, 2);
    EXPECT_GT(alphaOf(small.at(1, 20)), 100);
    BgraImage none;
    rasteriseEdgeGlow(none, 0, -5, 0);
    EXPECT_TRUE(none.px.empty());
}

TEST(EdgeGlowImage, TheFourBandsHoldEveryPixelTheRingsDrawAndNeverOverlap) {
    // Each frame shows only the bands' pixels, so a ring pixel outside them
    // would vanish from the screen, and an overlap would draw twice.
    const struct {
        std::int32_t w, h;
        bool coveredWhole;  // too small for an empty middle
    } sizes[] = {{1920, 1080, false}, {3840, 2160, false}, {800, 600, false}, {1366, 768, false},
                 {73, 73, false},     {60, 40, true},      {61, 41, true},    {71, 500, true}, {1, 1, true}};
    for (const auto& size : sizes) {
        const std::array<ScreenRect, 4> bands = edgeGlowBands(size.w, size.h);
        BgraImage img;
        rasteriseEdgeGlow(img, size.w, size.h, 0);
        int outside = 0, uncovered = 0, twice = 0;
        for (std::int32_t y = 0; y < size.h; ++y)
            for (std::int32_t x = 0; x < size.w; ++x) {
                int in = 0;
                for (const ScreenRect& b : bands) in += x >= b.left && x < b.right && y >= b.top && y < b.bottom;
                twice += in > 1;
                uncovered += in == 0;
                outside += in == 0 && img.at(x, y) != 0;
            }
        EXPECT_EQ(outside, 0) << size.w << "x" << size.h;
        EXPECT_EQ(twice, 0) << size.w << "x" << size.h;
        EXPECT_EQ(uncovered == 0, size.coveredWhole) << size.w << "x" << size.h;
        for (const ScreenRect& b : bands) {
            EXPECT_TRUE(b.left >= 0 && b.top >= 0 && b.right <= size.w && b.bottom <= size.h) << size.w << "x" << size.h;
            if (!size.coveredWhole) {
                EXPECT_TRUE(b.width() > 0 && b.height() > 0) << size.w << "x" << size.h;
            }
        }
    }
    // The band is no deeper than the glow: at 1080p, 36 px top and bottom,
    // and the sides between them.
    const std::array<ScreenRect, 4> hd = edgeGlowBands(1920, 1080);
    EXPECT_EQ(hd[0], (ScreenRect{0, 0, 1920, 36}));
    EXPECT_EQ(hd[1], (ScreenRect{0, 1044, 1920, 1080}));
    EXPECT_EQ(hd[2], (ScreenRect{0, 36, 36, 1044}));
    EXPECT_EQ(hd[3], (ScreenRect{1884, 36, 1920, 1044}));
}

TEST(EdgeGlowPill, SitsCentredAboveTheBottomAndDrawsItsBarsInTheirStrip) {
    ScreenRect pill = edgeGlowPillRect({-1920, 0, 0, 1080});
    EXPECT_EQ(pill.left, -1920 + 872 - kPillInset);
    EXPECT_EQ(pill.top, 1080 - 120 - kPillInset);
    EXPECT_EQ(pill.width(), kPillWindowW);

    BgraImage img;
    img.reset(kPillWindowW, kPillWindowH);
    drawEdgeGlowPillBars(img, 0, 0.0);
    PillBarsArea area = edgeGlowPillBarsArea();
    int inked = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            if (!img.at(x, y)) continue;
            ++inked;
            EXPECT_TRUE(x >= area.left && x < area.left + area.width && y >= area.top && y < area.top + area.height)
                << x << "," << y;
        }
    EXPECT_GT(inked, 4 * 3 * 4);
    // Bar 1 (the tallest, 17.56 px) is solid c3 #916CFF in its middle.
    EXPECT_EQ(img.at(kPillInset + 37, kPillInset + 19), 0xFF916CFFu);
}

}  // namespace
}  // namespace tamsel
