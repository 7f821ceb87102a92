#pragma once
// The cursor buddy: a small companion beside the mouse cursor that shows the
// assistant's state (level bars, spinner, pulsing arrow), flies to a point the
// assistant refers to, types a label there in a bubble and flies back. The
// model here is the whole frame step; the window and drawing are Windows'.
#include <atomic>
#include <cstdint>
#include <string>

#include "base/guarded.h"
#include "overlay/edge_glow.h"

namespace tamsel {

struct BuddyFlight {
    float fromX = 0, fromY = 0, ctrlX = 0, ctrlY = 0, toX = 0, toY = 0;
    float duration = 0, elapsed = 0;
};

// The buddy's animation state, owned by the buddy thread.
struct BuddyModel {
    std::int32_t phase = 0;  // 0 following, 1 flying to the target, 2 at the target, 3 returning
    float posX = 0, posY = 0, velX = 0, velY = 0;
    BuddyFlight flight;
    float angle = -35, scale = 1, glow = 8;
    float listenBlend = 0, thinkBlend = 0, speakBlend = 0, pointerBlend = 0;
    float visibility = 0;
    float time = 0;
    float smoothLevel = 0;
    std::wstring label;
    std::int32_t bubbleStep = 0;  // 0 typing, 1 holding, 2 fading
    std::int32_t typed = 0;
    float bubbleScale = 0.5f, bubbleVel = 0, bubbleAlpha = 0;
    float stepTimer = 0, typeClock = 0, typeDelay = 45;
    std::uint32_t seed = 0x2545F491u;
    float returnCursorX = 0, returnCursorY = 0;  // where the cursor was when the return began
};

// What one frame reads from outside: the requested state and level, the
// cursor, and a target request taken under the record's lock.
struct BuddyInput {
    std::int32_t state = 0;
    float level = 0;
    float cursorX = 0, cursorY = 0;
    bool targetPending = false;
    float targetX = 0, targetY = 0;
    std::wstring targetLabel;
};

inline constexpr float kBuddyOffsetX = 35, kBuddyOffsetY = 25;
// No spring step is longer than this: the follower (-986, -37.7) is stable
// only below 0.036 s and the bubble's below 0.072 s, and frames come up to 0.1 s.
inline constexpr float kBuddyMaxSpringStep = 1.0f / 120.0f;
inline constexpr float kBuddyFrameCap = 0.1f;

// Places the buddy beside the cursor at rest.
void placeBuddy(BuddyModel& m, float cursorX, float cursorY);
// One frame: true when the frame is busy (drawn), false when idle (the
// window hidden and nothing drawn).
bool cursorBuddyStep(BuddyModel& m, const BuddyInput& in, float dt);
void planBuddyFlight(BuddyModel& m, float toX, float toY);
// Advances the current flight; true when it is complete.
bool advanceBuddyFlight(BuddyModel& m, float dt);

// Level bar i (0..4): half-height in pixels.
float buddyBarHalfHeight(int bar, float smoothLevel, float time);
// The label typed so far.
std::wstring buddyTypedLabel(const BuddyModel& m);
// The window's top-left for the buddy's position (its origin is bitmap point
// (96, 130)), clamped before it becomes an integer.
struct BuddyOrigin {
    std::int32_t x, y;
};
BuddyOrigin buddyWindowOrigin(const BuddyModel& m);
inline constexpr std::int32_t kBuddyWidth = 560, kBuddyHeight = 260;

// The pointer's outline at scale 1, its tip at the origin, before it is
// turned, scaled by 1.25 x scale and grown by its halo (1 + glow / 40).
inline constexpr float kBuddyPointerShape[7][2] = {{0, 0},       {0, 16},     {3.6f, 12.4f}, {5.9f, 17.8f},
                                                   {8.0f, 16.9f}, {5.7f, 11.5f}, {11.2f, 11.2f}};
// The part of the kBuddyWidth x kBuddyHeight canvas a frame can draw in
// (right and bottom exclusive): a square kBuddyReach either side of the
// origin for the pointer, the bars and the spinner, and the whole canvas
// while the bubble shows. The window is only as large as this part, so a
// frame copies only its pixels.
inline constexpr std::int32_t kBuddyReach = 56;
struct BuddyArea {
    std::int32_t left, top, right, bottom;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool operator==(const BuddyArea&) const = default;
};
BuddyArea buddyDrawArea(const BuddyModel& m);

// What a frame draws, apart from where: opacities in 255ths, the pointer's
// turn, size and halo, the bubble's state, and the animation time only while
// a shape that moves with it shows (bars, spinner, a speaking pointer). Two
// frames with the same picture show the same pixels.
struct BuddyPicture {
    std::int32_t flying = 0;  // the pointer alone, turned along a flight
    BuddyArea area{0, 0, 0, 0};
    std::int32_t pointerAlpha = 0, barsAlpha = 0, spinnerAlpha = 0;
    std::int32_t angle = 0, scale = 0, glow = 0;  // hundredths of a degree, thousandths, hundredths
    float time = 0;
    std::int32_t bubbleAlpha = 0, bubbleScale = 0, typed = 0;
    std::wstring label;
    bool operator==(const BuddyPicture&) const = default;
};
BuddyPicture buddyPicture(const BuddyModel& m);

// What one frame asks of the window: nothing when its picture and place are
// as pushed, a move alone when only the place changed, else a new drawing.
enum class BuddyPush { None, Move, Draw };
struct BuddyPushed {
    bool valid = false;
    BuddyPicture picture;
    BuddyOrigin origin{0, 0};
};
// `pushed` becomes what the window holds once the frame's update succeeds (a
// failed one is undone by resetting it to BuddyPushed{}).
BuddyPush buddyFrameStep(BuddyPushed& pushed, const BuddyModel& m);

// Screen coordinates from outside are clamped to this many pixels either way.
inline constexpr double kOverlayCoordLimit = 32000;
inline constexpr std::size_t kOverlayLabelMax = 200;  // characters
double clampScreenCoord(double v);
// A label from outside: UTF-8 to wide, cut to kOverlayLabelMax characters.
std::wstring overlayLabel(const std::string& utf8);

// A point asked for and not yet taken by the buddy's thread.
struct BuddyTarget {
    bool pending = false;
    float x = 0, y = 0;
    std::wstring label;
};

// Process-wide; the buddy thread reads it until it ends (at quit, joined
// before the process's statics go). Once that thread has ended a state or a
// target does nothing: it is never started again.
struct CursorBuddy {
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};  // the thread has made its window and not yet ended
    std::atomic<bool> failed{false};
    ThreadStartGate gate;
    std::atomic<std::int32_t> state{0};
    std::atomic<float> level{0};
    Guarded<BuddyTarget> target;
};
CursorBuddy& cursorBuddy();

// Starts the thread the first time and waits for it at most kOverlayStartBound.
void cursorBuddyStart();
// 0 hidden, 1 pointer only, 2 listening, 3 thinking, 4 speaking.
void setCursorBuddyState(std::int32_t state);
void setCursorBuddyLevel(float level);
// A point on the screen (clamped; a point that is not a number is ignored).
void setCursorBuddyTarget(double x, double y, const std::string& labelUtf8);
// The request part of it, on a given record; false when it was ignored.
bool requestCursorBuddyTarget(CursorBuddy& buddy, double x, double y, const std::string& labelUtf8);
// Copies a pending target into the frame's input and clears it.
void takeCursorBuddyInput(CursorBuddy& buddy, BuddyInput& in);
// Starts the thread (Windows); on the host build it reports that there is none.
void startCursorBuddyThread(CursorBuddy& buddy);
// Wakes an idle buddy thread to look at its state again (Windows).
void wakeCursorBuddy();

}  // namespace tamsel
