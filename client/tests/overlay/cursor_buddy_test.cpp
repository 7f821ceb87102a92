// The cursor buddy's frame step: the follower and bubble springs at any frame
// length, resting while idle, flights, the typed bubble and the return.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "overlay/cursor_buddy.h"

namespace tamsel {
namespace {

float distanceToGoal(const BuddyModel& m, const BuddyInput& in) {
    return std::hypot(m.posX - (in.cursorX + kBuddyOffsetX), m.posY - (in.cursorY + kBuddyOffsetY));
}

TEST(BuddySprings, StayFiniteAndConvergeAtLongFrames) {
    struct Run {
        int steps;
        float dt;
    };
    for (const Run& run : {Run{100, 0.1f}, Run{200, 0.05f}, Run{600, 1.0f / 60}}) {
        BuddyModel m;
        placeBuddy(m, 0, 0);
        BuddyInput in;
        in.state = 1;
        in.cursorX = 300;  // the cursor jumped 300 px away
        float start = distanceToGoal(m, in);
        float afterASecond = start;
        for (int i = 0; i < run.steps; ++i) {
            ASSERT_TRUE(cursorBuddyStep(m, in, run.dt)) << i;
            ASSERT_TRUE(std::isfinite(m.posX) && std::isfinite(m.posY) && std::isfinite(m.velX)) << run.dt << " " << i;
            if (std::fabs((i + 1) * run.dt - 1.0f) < run.dt / 2) afterASecond = distanceToGoal(m, in);
        }
        EXPECT_LT(afterASecond, 1.0f) << run.dt;
        EXPECT_LT(distanceToGoal(m, in), 0.01f) << run.dt;
        EXPECT_LT(std::fabs(m.velX), 0.01f) << run.dt;
        // A window position is always a real number of pixels.
        BuddyOrigin o = buddyWindowOrigin(m);
        EXPECT_EQ(o.x, 300 + 35 - 96);
        EXPECT_EQ(o.y, 25 - 130);
    }
}

TEST(BuddySprings, AnIdleBuddyRestsBesideTheCursor) {
    BuddyModel m;
    placeBuddy(m, 0, 0);
    BuddyInput in;  // state 0
    in.cursorX = 300;
    for (int i = 0; i < 400; ++i) {
        EXPECT_FALSE(cursorBuddyStep(m, in, 0.1f)) << i;  // idle: nothing drawn
        ASSERT_TRUE(std::isfinite(m.posX)) << i;
    }
    EXPECT_FLOAT_EQ(m.posX, 335);
    EXPECT_FLOAT_EQ(m.velX, 0);
    // Shown again, it starts from there.
    in.state = 2;
    EXPECT_TRUE(cursorBuddyStep(m, in, 0.1f));
    EXPECT_NEAR(m.posX, 335, 1e-3);
}

TEST(BuddyFlights, LongAndShortFlightsTakeTheirTimeAndBulgeUpAtMost80) {
    struct Flight {
        float distance, seconds;
    };
    for (const Flight& f : {Flight{2000, 1.4f}, Flight{100, 0.6f}, Flight{800, 1.0f}, Flight{0, 0.6f}}) {
        BuddyModel m;
        placeBuddy(m, 0, 0);
        BuddyInput in;
        in.state = 1;
        in.targetPending = true;
        in.targetX = m.posX + f.distance;
        in.targetY = m.posY;
        const float y0 = m.posY;
        float bulge = 0, t = 0;
        const float dt = 1.0f / 240;
        cursorBuddyStep(m, in, dt);
        t += dt;
        in.targetPending = false;
        EXPECT_NEAR(m.flight.duration, f.seconds, 1e-5) << f.distance;
        while (m.phase == 1 && t < 5) {
            bulge = std::max(bulge, y0 - m.posY);
            cursorBuddyStep(m, in, dt);
            t += dt;
        }
        EXPECT_EQ(m.phase, 2) << f.distance;
        EXPECT_NEAR(t, f.seconds, 2 * dt) << f.distance;
        EXPECT_FLOAT_EQ(m.posX, in.targetX);
        EXPECT_LE(bulge, 80.0f) << f.distance;
        if (f.distance > 0) {
            EXPECT_GT(bulge, 0.0f) << f.distance;
        }
    }
}

// Steps until pred holds (at most 20 s); returns the seconds it took.
template <typename Pred>
float stepUntil(BuddyModel& m, BuddyInput& in, float dt, Pred pred) {
    float t = 0;
    while (!pred() && t < 20) {
        cursorBuddyStep(m, in, dt);
        in.targetPending = false;
        t += dt;
    }
    return t;
}

TEST(BuddyBubble, TypesHoldsFadesAndReturns) {
    for (const std::wstring& label : {std::wstring(L"Click here"), std::wstring()}) {
        BuddyModel m;
        placeBuddy(m, 0, 0);
        BuddyInput in;
        in.state = 4;
        in.targetPending = true;
        in.targetX = 600;
        in.targetY = 400;
        in.targetLabel = label;
        const float dt = 1.0f / 120;
        stepUntil(m, in, dt, [&] { return m.phase == 2; });
        if (!label.empty()) {
            float typing = stepUntil(m, in, dt, [&] { return m.bubbleStep == 1; });
            EXPECT_GE(typing, 0.3f);
            EXPECT_LE(typing, 0.6f);
            EXPECT_EQ(buddyTypedLabel(m), label);
            EXPECT_NEAR(m.bubbleScale, 1.0f, 0.15f);  // the bubble's spring has settled near 1
            float hold = stepUntil(m, in, dt, [&] { return m.bubbleStep == 2; });
            EXPECT_NEAR(hold, 3.0f, 2 * dt);
            float fade = stepUntil(m, in, dt, [&] { return m.phase == 3; });
            EXPECT_NEAR(fade, 0.5f, 2 * dt);
        } else {
            EXPECT_EQ(m.bubbleStep, 1);
            float wait = stepUntil(m, in, dt, [&] { return m.phase == 3; });
            EXPECT_NEAR(wait, 1.1f, 2 * dt);
        }
        EXPECT_EQ(m.bubbleAlpha, 0.0f);
        // The return flies back to the cursor and follows it again.
        stepUntil(m, in, dt, [&] { return m.phase == 0; });
        EXPECT_NEAR(m.posX, kBuddyOffsetX, 0.5f);
        EXPECT_NEAR(m.posY, kBuddyOffsetY, 0.5f);
    }
}

TEST(BuddyBubble, TheBubbleSpringStaysFiniteAtLongFrames) {
    BuddyModel m;
    m.phase = 2;
    m.label = std::wstring(5000, L'x');
    m.bubbleScale = 0.5f;
    BuddyInput in;
    in.state = 4;
    for (int i = 0; i < 100; ++i) {
        cursorBuddyStep(m, in, 0.1f);
        ASSERT_TRUE(std::isfinite(m.bubbleScale)) << i;
    }
    EXPECT_NEAR(m.bubbleScale, 1.0f, 1e-3f);
}

TEST(BuddyReturn, AMouseMovedFarOnTheWayBackMeansFollowingAtOnce) {
    BuddyModel m;
    placeBuddy(m, 0, 0);
    BuddyInput in;
    in.state = 1;
    in.targetPending = true;
    in.targetX = 1000;
    in.targetY = 500;
    stepUntil(m, in, 1.0f / 60, [&] { return m.phase == 3; });
    cursorBuddyStep(m, in, 1.0f / 60);
    EXPECT_EQ(m.phase, 3);
    in.cursorX = 60;
    in.cursorY = 60;  // 84.9 px: still returning
    cursorBuddyStep(m, in, 1.0f / 60);
    EXPECT_EQ(m.phase, 3);
    in.cursorX = 101;
    in.cursorY = 0;
    cursorBuddyStep(m, in, 1.0f / 60);
    EXPECT_EQ(m.phase, 0);
    EXPECT_FLOAT_EQ(m.velX, 0);
}

TEST(BuddyVisibility, StateZeroFadesOutInASixthOfASecondThenIdles) {
    BuddyModel m;
    placeBuddy(m, 0, 0);
    BuddyInput in;
    in.state = 3;
    stepUntil(m, in, 1.0f / 60, [&] { return m.visibility >= 1; });
    EXPECT_GT(m.thinkBlend, 0.8f);
    in.state = 0;
    float t = 0;
    while (cursorBuddyStep(m, in, 1.0f / 60) && t < 2) t += 1.0f / 60;
    EXPECT_NEAR(t, 1.0f / 6, 1.5f / 60);
    EXPECT_LE(m.visibility, 0.001f);
}

TEST(BuddyInput, HugeOddAndLongRequestsAreClampedIgnoredOrCut) {
    CursorBuddy buddy;
    BuddyInput in;
    EXPECT_TRUE(requestCursorBuddyTarget(buddy, 1e300, -1e300, std::string(10000, 'a')));
    takeCursorBuddyInput(buddy, in);
    ASSERT_TRUE(in.targetPending);
    EXPECT_EQ(in.targetX, 32000.0f);
    EXPECT_EQ(in.targetY, -32000.0f);
    EXPECT_EQ(in.targetLabel.size(), kOverlayLabelMax);
    takeCursorBuddyInput(buddy, in);
    EXPECT_FALSE(in.targetPending);  // taken once

    EXPECT_FALSE(requestCursorBuddyTarget(buddy, std::numeric_limits<double>::quiet_NaN(), 5, "x"));
    takeCursorBuddyInput(buddy, in);
    EXPECT_FALSE(in.targetPending);
    EXPECT_TRUE(requestCursorBuddyTarget(buddy, std::numeric_limits<double>::infinity(), 5, ""));
    takeCursorBuddyInput(buddy, in);
    EXPECT_EQ(in.targetX, 32000.0f);

    // The level is clamped; the start of the thread ends, with or without a window.
    CursorBuddy& shared = cursorBuddy();
    setCursorBuddyLevel(7);
    EXPECT_EQ(shared.level.load(), 1.0f);
    setCursorBuddyLevel(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(shared.level.load(), 0.0f);
    setCursorBuddyState(0);
    EXPECT_TRUE(shared.failed || shared.running);

    // A flight to the clamped far point stays finite, and so does the window.
    BuddyModel m;
    placeBuddy(m, 0, 0);
    BuddyInput far;
    far.state = 1;
    far.targetPending = true;
    far.targetX = 32000;
    far.targetY = -32000;
    stepUntil(m, far, 0.1f, [&] { return m.phase == 2; });
    BuddyOrigin o = buddyWindowOrigin(m);
    EXPECT_EQ(o.x, 32000 - 96);
    EXPECT_EQ(o.y, -32000);  // clamped before the conversion
    m.posX = std::numeric_limits<float>::infinity();
    EXPECT_EQ(buddyWindowOrigin(m).x, 32000);
}

TEST(BuddyLevel, BarsGrowWithTheLevelByTheirWeights) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(buddyBarHalfHeight(i, 0, 0), 3 * 1.4f);
        EXPECT_GT(buddyBarHalfHeight(i, 1, 0), buddyBarHalfHeight(i, 0, 0) + 5);
    }
    EXPECT_GT(buddyBarHalfHeight(2, 1, 0) - buddyBarHalfHeight(2, 0, 0),
              buddyBarHalfHeight(0, 1, 0) - buddyBarHalfHeight(0, 0, 0));
    EXPECT_EQ(buddyBarHalfHeight(5, 1, 0), 0.0f);
}

TEST(CursorBuddyArea, HoldsEveryShapeAFrameCanDrawAndGrowsOnlyForTheBubble) {
    // The window is only as large as the area, so a shape reaching past it
    // would be cut off on the screen.
    BuddyModel m;
    const BuddyArea small = buddyDrawArea(m);
    auto inside = [&](float x, float y, float margin) {
        return x - margin >= small.left && x + margin <= small.right && y - margin >= small.top &&
               y + margin <= small.bottom;
    };
    // The pointer at its largest: a flight's 1.3, the speaking swell's 1.06
    // and the halo at its widest glow, turned every way, with its shadow's
    // offset, half its outline and a pixel of smoothing.
    const float biggest = 1.25f * 1.3f * 1.06f, halo = 1 + 16.0f / 40;
    for (int degrees = 0; degrees < 360; degrees += 5) {
        const float a = degrees * 3.14159265f / 180, c = std::cos(a), s = std::sin(a);
        for (const auto& point : kBuddyPointerShape) {
            for (const float k : {halo, 1.0f}) {
                const float dx = k == 1.0f ? 0.9f : 0, dy = k == 1.0f ? 1.4f : 0;
                const float x = (point[0] * k + dx) * biggest, y = (point[1] * k + dy) * biggest;
                EXPECT_TRUE(inside(96 + c * x - s * y, 130 + s * x + c * y, 0.95f + 1)) << degrees;
            }
        }
    }
    // The five level bars at full level, and the spinner's ring with its pen.
    for (int bar = 0; bar < 5; ++bar) {
        const float x = 96 - 14.9f + 6.6f * bar, h = buddyBarHalfHeight(bar, 1.0f, 0.44f);
        EXPECT_TRUE(inside(x, 130 - h, 1.7f + 1) && inside(x, 130 + h, 1.7f + 1)) << bar;
    }
    EXPECT_TRUE(inside(83, 117, 1.7f + 1) && inside(109, 143, 1.7f + 1));
    // It is much smaller than the canvas, which it lies in.
    EXPECT_LE(small.width() * small.height() * 8, kBuddyWidth * kBuddyHeight);
    EXPECT_TRUE(small.left >= 0 && small.top >= 0 && small.right <= kBuddyWidth && small.bottom <= kBuddyHeight);

    // The bubble takes the whole canvas while it shows, and only then.
    const struct {
        std::int32_t phase;
        const wchar_t* label;
        float bubbleAlpha;
        bool whole;
    } cases[] = {{2, L"Open settings", 0.5f, true}, {2, L"Open settings", 0.0f, false},
                 {2, L"", 1.0f, false},             {1, L"Open settings", 1.0f, false},
                 {3, L"Open settings", 0.5f, false}};
    for (const auto& k : cases) {
        BuddyModel b;
        b.phase = k.phase;
        b.label = k.label;
        b.bubbleAlpha = k.bubbleAlpha;
        const BuddyArea area = buddyDrawArea(b);
        EXPECT_EQ(area.width() == kBuddyWidth && area.height() == kBuddyHeight, k.whole) << k.phase << " " << k.bubbleAlpha;
    }
}

// Frames at 60 a second of a buddy beside the cursor, as its thread steps
// them: what each asks of the window.
struct BuddyRun {
    BuddyModel m;
    BuddyPushed pushed;
    BuddyInput in;
    BuddyRun(std::int32_t state) {
        placeBuddy(m, 300, 300);
        in.state = state;
        in.cursorX = in.cursorY = 300;
    }
    // Counts of None, Move and Draw over `frames` frames.
    std::array<int, 3> run(int frames, float cursorStep = 0) {
        std::array<int, 3> counts{};
        for (int i = 0; i < frames; ++i) {
            in.cursorX += cursorStep;
            EXPECT_TRUE(cursorBuddyStep(m, in, 1.0f / 60));
            ++counts[static_cast<int>(buddyFrameStep(pushed, m))];
        }
        return counts;
    }
};

TEST(BuddyFrames, AStillPictureIsDrawnOnceMovedWithTheCursorAndLeftAloneAtRest) {
    constexpr int kMove = 1, kDraw = 2;
    BuddyRun pointer(1);
    // Fading in, it draws; within a second its picture holds.
    std::array<int, 3> fadeIn = pointer.run(60);
    EXPECT_GT(fadeIn[kDraw], 5);
    EXPECT_EQ(pointer.run(600), (std::array<int, 3>{600, 0, 0}));
    // Following the cursor moves the window and draws nothing.
    std::array<int, 3> follow = pointer.run(60, 3);
    EXPECT_EQ(follow[kDraw], 0);
    EXPECT_GT(follow[kMove], 50);
    // Once the spring settles beside the still cursor, nothing again.
    pointer.run(120);
    EXPECT_EQ(pointer.run(60), (std::array<int, 3>{60, 0, 0}));
    // A push that failed draws the next frame.
    pointer.pushed = BuddyPushed{};
    EXPECT_EQ(pointer.run(1), (std::array<int, 3>{0, 0, 1}));

    // Bars, the spinner and a speaking pointer move on every frame, still
    // cursor or not.
    for (std::int32_t state : {2, 3, 4}) {
        BuddyRun moving(state);
        moving.in.level = 0.5f;
        moving.run(120);
        EXPECT_EQ(moving.run(60), (std::array<int, 3>{0, 0, 60})) << state;
    }

    // A flight and its bubble draw, and the buddy is still once back.
    pointer.in.targetPending = true;
    pointer.in.targetX = 900;
    pointer.in.targetY = 500;
    pointer.in.targetLabel = L"Here";
    std::array<int, 3> flight = pointer.run(1);
    pointer.in.targetPending = false;
    flight = pointer.run(35);  // a flight takes 0.6 s at least
    EXPECT_EQ(flight[kDraw], 35);
    pointer.run(600);
    EXPECT_EQ(pointer.m.phase, 0);
    EXPECT_EQ(pointer.run(60), (std::array<int, 3>{60, 0, 0}));
}

}  // namespace
}  // namespace tamsel
