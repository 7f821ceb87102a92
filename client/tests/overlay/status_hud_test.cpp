// The status HUD's slide, its words and its click rule in both views.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "overlay/status_hud.h"

namespace tamsel {
namespace {

TEST(StatusHudTables, SlideLabelsAndHints) {
    struct Slide {
        std::int32_t workRight;
        float slide;
        std::int32_t x;
    };
    // x = round(right + 8 - (3 - 2s) s^2 352)
    for (const Slide& s : std::vector<Slide>{{1920, 0, 1928}, {1920, 1, 1576}, {1920, 0.5f, 1752},
                                             {1920, 0.25f, 1873}, {0, 1, -344}, {1920, 2, 1576}, {1920, -1, 1928}})
        EXPECT_EQ(statusHudX(s.workRight, s.slide), s.x) << s.workRight << " " << s.slide;
    EXPECT_EQ(statusHudY(0, 1040), 445);
    EXPECT_EQ(statusHudY(0, 1041), 445);
    EXPECT_EQ(statusHudY(-1081, 0), -615);  // truncated toward zero

    EXPECT_FLOAT_EQ(statusHudStepSlide(0, true, 0.05f), 0.3f);
    EXPECT_FLOAT_EQ(statusHudStepSlide(0.9f, true, 0.2f), 1.0f);
    EXPECT_FLOAT_EQ(statusHudStepSlide(0.1f, false, 0.1f), 0.0f);
    // A full slide takes a sixth of a second.
    float s = 0;
    int frames = 0;
    while (s < 1 && frames < 100) {
        s = statusHudStepSlide(s, true, 1.0f / 60);
        ++frames;
    }
    EXPECT_EQ(frames, 10);

    struct Words {
        std::int32_t state;
        bool muted;
        const char* label;
        const char* hint;
        std::uint32_t colour;
    };
    const char* hint = "Hold the shortcut and ask";
    const char* off = "Mic off - tap the mic to talk again";
    for (const Words& w : std::vector<Words>{{1, false, "Listening", hint, kHudAccent},
                                             {2, false, "Working on it", hint, kHudAccent},
                                             {3, false, "Speaking", hint, kHudAccent},
                                             {0, false, "Ready", hint, kHudAccent},
                                             {9, false, "Ready", hint, kHudAccent},
                                             {1, true, "Muted", off, kHudMutedRed},
                                             {2, true, "Muted", off, kHudMutedRed}}) {
        EXPECT_STREQ(statusHudLabel(w.state, w.muted), w.label);
        EXPECT_STREQ(statusHudHint(w.muted), w.hint);
        EXPECT_EQ(statusHudLabelColour(w.muted), w.colour);
    }
}

struct Calls {
    std::vector<bool> toggles;
    int dismissals = 0;
};

void wire(StatusHud& hud, Calls& calls) {
    auto shared = hud.shared.lock();
    shared->onMicToggle = [&calls](bool m) { calls.toggles.push_back(m); };
    shared->onDismiss = [&calls] { ++calls.dismissals; };
}

bool compactView(const StatusHud& hud) { return hud.shared.lock()->compact; }

TEST(StatusHudClock, FramesRunWhileItSlidesOrItsIndicatorMovesAndStopWhenStill) {
    struct Case {
        bool visible;
        float slide;
        bool muted;
        std::uint32_t next;
    };
    for (const Case& c : std::vector<Case>{{false, 0, false, kOverlayNoFrame},
                                           {false, 0, true, kOverlayNoFrame},
                                           {false, 0.5f, true, kHudFrameMs},   // sliding out
                                           {true, 0, true, kHudFrameMs},       // about to slide in
                                           {true, 0.98f, true, kHudFrameMs},
                                           {true, 1, true, kHudPlaceCheckMs},  // the still red dot
                                           {true, 1, false, kHudFrameMs},      // bars, dots or pulse
                                           {false, 1, true, kHudFrameMs}})
        EXPECT_EQ(statusHudNextFrameMs(c.visible, c.slide, c.muted), c.next)
            << c.visible << " " << c.slide << " " << c.muted;

    // Shown muted, frame by frame as the thread steps them: a sixth of a
    // second of sliding, then the clock stops until the microphone is back.
    float slide = 0;
    int frames = 0;
    while (statusHudNextFrameMs(true, slide, true) == kHudFrameMs && frames < 100) {
        slide = statusHudStepSlide(slide, true, kHudFrameMs / 1000.0f);
        ++frames;
    }
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(statusHudNextFrameMs(true, slide, false), kHudFrameMs);
    // Hidden, it slides out and then has no frame at all.
    frames = 0;
    while (statusHudNextFrameMs(false, slide, true) == kHudFrameMs && frames < 100) {
        slide = statusHudStepSlide(slide, false, kHudFrameMs / 1000.0f);
        ++frames;
    }
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(statusHudNextFrameMs(false, slide, true), kOverlayNoFrame);
}

TEST(StatusHudClicks, EachButtonInBothViews) {
    struct Case {
        bool compact;
        std::int32_t x, y;
        HudClick click;
        bool hits;
    };
    const std::vector<Case> cases = {
        // full view: mic (256,16)-(280,40), close (286,16)-(310,40), collapse (226,16)-(250,40)
        {false, 268, 28, HudClick::ToggleMic, true},
        {false, 256, 16, HudClick::ToggleMic, true},
        {false, 298, 28, HudClick::Dismiss, true},
        {false, 238, 28, HudClick::EnterCompact, true},
        {false, 100, 100, HudClick::None, true},
        {false, 280, 28, HudClick::None, true},  // between the buttons
        {false, 2, 2, HudClick::None, false},    // outside the panel: falls through
        {false, 321, 100, HudClick::None, false},
        // compact view: mic (284,62)-(310,88); any other click leaves it
        {true, 296, 75, HudClick::ToggleMic, true},
        {true, 298, 28, HudClick::LeaveCompact, false},  // where close was
        {true, 266, 75, HudClick::LeaveCompact, true},   // the expand button
        {true, 200, 75, HudClick::LeaveCompact, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusHudClickAt(c.compact, c.x, c.y), c.click) << c.compact << " " << c.x << "," << c.y;
        EXPECT_EQ(statusHudHits(c.compact, c.x, c.y), c.hits) << c.compact << " " << c.x << "," << c.y;
    }
    EXPECT_TRUE(statusHudLayout(true).close.empty());
    EXPECT_TRUE(statusHudLayout(true).collapse.empty());
}

TEST(StatusHudClicks, TheMicTogglesTheCloseDismissesAndCollapseSwitchesTheView) {
    StatusHud hud;
    Calls calls;
    wire(hud, calls);
    hud.visible = true;
    EXPECT_EQ(applyStatusHudClick(hud, 268, 28), HudClick::ToggleMic);
    EXPECT_TRUE(hud.muted);
    EXPECT_EQ(applyStatusHudClick(hud, 268, 28), HudClick::ToggleMic);
    EXPECT_FALSE(hud.muted);
    EXPECT_EQ(calls.toggles, (std::vector<bool>{true, false}));

    EXPECT_EQ(applyStatusHudClick(hud, 238, 28), HudClick::EnterCompact);
    EXPECT_TRUE(compactView(hud));
    EXPECT_EQ(applyStatusHudClick(hud, 296, 75), HudClick::ToggleMic);  // compact mic
    EXPECT_EQ(calls.toggles, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(applyStatusHudClick(hud, 298, 28), HudClick::LeaveCompact);  // no close in compact
    EXPECT_FALSE(compactView(hud));
    EXPECT_EQ(calls.dismissals, 0);
    EXPECT_TRUE(hud.visible);

    EXPECT_EQ(applyStatusHudClick(hud, 298, 28), HudClick::Dismiss);
    EXPECT_EQ(calls.dismissals, 1);
    EXPECT_FALSE(hud.visible);

    // Without callbacks the rule still runs.
    StatusHud bare;
    bare.visible = true;
    EXPECT_EQ(applyStatusHudClick(bare, 268, 28), HudClick::ToggleMic);
    EXPECT_EQ(applyStatusHudClick(bare, 298, 28), HudClick::Dismiss);
    EXPECT_TRUE(bare.muted);
    EXPECT_FALSE(bare.visible);
}

TEST(StatusHudClicks, ACallbackMaySetTheCallbacksAgainWithoutDeadlock) {
    // The callbacks are called outside the lock, so one may replace them.
    StatusHud& hud = statusHud();
    int replaced = 0;
    setStatusHudCallbacks([&](bool) { setStatusHudCallbacks([&](bool) { ++replaced; }, {}); }, {});
    hud.muted = false;
    applyStatusHudClick(hud, 268, 28);
    applyStatusHudClick(hud, 268, 28);
    EXPECT_EQ(replaced, 1);
    setStatusHudCallbacks({}, {});
    setStatusHudMuted(false);
    EXPECT_FALSE(hud.muted);
}

TEST(StatusHudIndicator, EachStateDrawsItsShapeInsideItsBox) {
    // Drawn each frame over the cached rest of the HUD, so it must show each
    // state's shape and stay inside the box that is restored around it.
    constexpr std::int32_t c = kHudIndicatorBox / 2;
    auto drawn = [](bool muted, std::int32_t state, float t) {
        BgraImage box;
        box.reset(kHudIndicatorBox, kHudIndicatorBox);
        drawStatusHudIndicator(box, muted, state, t);
        return box;
    };
    // Inked rows of one column.
    auto columnInk = [](const BgraImage& box, std::int32_t x) {
        int rows = 0;
        for (std::int32_t y = 0; y < box.h; ++y) rows += alphaOf(box.at(x, y)) > 127;
        return rows;
    };
    const struct {
        bool muted;
        std::int32_t state;
        float t;
    } cases[] = {{true, 0, 0.0f}, {true, 1, 0.4f}, {false, 0, 0.3f}, {false, 1, 0.0f},
                 {false, 1, 0.7f}, {false, 2, 0.2f}, {false, 3, 1.1f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "muted " << k.muted << " state " << k.state << " t " << k.t);
        const BgraImage box = drawn(k.muted, k.state, k.t);
        for (std::int32_t i = 0; i < kHudIndicatorBox; ++i) {
            ASSERT_EQ(box.at(i, 0) | box.at(i, box.h - 1) | box.at(0, i) | box.at(box.w - 1, i), 0u) << i;
        }
        if (k.muted) {
            // The red dot, whatever the state.
            EXPECT_EQ(box.at(c, c), kHudMutedRed);
            EXPECT_EQ(box.at(c + 5, c), 0u);
            EXPECT_EQ(box.at(c - 6, c), 0u);
        } else if (k.state == 1) {
            // Four accent bars, each as tall as its height, with gaps between.
            for (int bar = 0; bar < 4; ++bar) {
                const std::int32_t x = c - 9 + 5 * bar;
                EXPECT_NEAR(columnInk(box, x + 1), statusHudBarHeight(bar, k.t), 1.0f) << bar;
                EXPECT_EQ(box.at(x + 1, c), kHudAccent) << bar;
                EXPECT_EQ(columnInk(box, x + 3), 0) << bar;
            }
        } else if (k.state == 2) {
            // Three dots, each at its own alpha.
            for (int dot = 0; dot < 3; ++dot) {
                const std::int32_t x = c - 8 + 8 * dot;
                EXPECT_NEAR(alphaOf(box.at(x, c)), statusHudDotAlpha(dot, k.t), 1) << dot;
                EXPECT_EQ(box.at(x + 4, c), 0u) << dot;
            }
        } else {
            // A solid accent disc in a fainter halo, nothing beyond it.
            const float r = statusHudPulseRadius(k.t);
            EXPECT_EQ(box.at(c, c), kHudAccent);
            const std::int32_t halo = c + static_cast<std::int32_t>(r) + 1;
            EXPECT_GT(alphaOf(box.at(halo, c)), 0);
            EXPECT_LT(alphaOf(box.at(halo, c)), 255);
            EXPECT_EQ(box.at(c + static_cast<std::int32_t>(std::ceil(r + 2)), c), 0u);
        }
    }
    // The same state and time draw the same pixels: a muted HUD's frames
    // are all alike, and a frame like the last one is not copied again.
    EXPECT_TRUE(drawn(true, 1, 0.1f).px == drawn(true, 1, 2.9f).px);
    EXPECT_FALSE(drawn(false, 1, 0.1f).px == drawn(false, 1, 0.3f).px);
    const HudPoint full = statusHudIndicatorCentre(false), compact = statusHudIndicatorCentre(true);
    EXPECT_EQ(full.x, 36);
    EXPECT_EQ(compact.x, 212);
}

TEST(StatusHudShow, StoresTheWordsAndNeverWaitsOnAMissingWindow) {
    // The start ends either way (the host build has no window and says so at
    // once), and later shows do not wait again.
    showStatusHud(1, "Ask me anything");
    showStatusHud(2, "");
    StatusHud& hud = statusHud();
    EXPECT_TRUE(hud.visible);
    EXPECT_TRUE(hud.failed || hud.running);
    {
        auto shared = hud.shared.lock();
        EXPECT_EQ(shared->state, 2);
        EXPECT_EQ(shared->text, "");
    }
    hideStatusHud();
    EXPECT_FALSE(hud.visible);
}

}  // namespace
}  // namespace tamsel
