#pragma once
// The status HUD: a small panel at the right edge of the monitor under the
// pointer that says what the assistant does (label, detail or hint, an
// animated indicator) with collapse, microphone and close buttons. It slides
// in when shown and out when hidden, on a thread of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/guarded.h"
#include "overlay/edge_glow.h"

namespace tamsel {

inline constexpr std::int32_t kHudWidth = 324, kHudHeight = 150;

// A rectangle in the HUD's client coordinates; right and bottom exclusive.
struct HudRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool contains(std::int32_t x, std::int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool empty() const { return right <= left || bottom <= top; }
};

struct HudLayout {
    HudRect panel, mic, close, collapse, expand;
};
// The full view's rectangles, or the compact view's (no close or collapse).
HudLayout statusHudLayout(bool compact);

// What callers set and the HUD's thread reads.
struct HudShared {
    std::int32_t state = 0;  // 0 ready, 1 listening, 2 working, 3 speaking
    std::string text;        // UTF-8; the detail line, may be empty
    std::function<void(bool muted)> onMicToggle;
    std::function<void()> onDismiss;
    bool compact = false;
};

// Process-wide; the HUD thread reads it until it ends (at quit, joined before
// the process's statics go). Once that thread has ended a show does nothing:
// it is never started again.
struct StatusHud {
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};  // the thread has made its window and not yet ended
    std::atomic<bool> failed{false};   // the thread could not make its window
    ThreadStartGate gate;
    std::atomic<bool> visible{false};
    std::atomic<bool> muted{false};
    Guarded<HudShared> shared;
    // Thread-private frame state.
    float slide = 0;
    float seconds = 0;
    std::int32_t x = 0, y = 0;
};
StatusHud& statusHud();

// Sets the state and text, wants the HUD on screen and starts its thread the
// first time (waiting for it at most kOverlayStartBound).
void showStatusHud(std::int32_t state, const std::string& text);
// Slides it out.
void hideStatusHud();
void setStatusHudCallbacks(std::function<void(bool)> onMicToggle, std::function<void()> onDismiss);
// Sets the microphone button's position without calling onMicToggle: the
// owner of the mute state tells the HUD what it decided.
void setStatusHudMuted(bool muted);
// Starts the thread (Windows); on the host build it reports that there is none.
void startStatusHudThread(StatusHud& hud);
// Wakes an idle HUD thread to look at `visible` again (Windows).
void wakeStatusHud();

enum class HudClick { None, ToggleMic, EnterCompact, LeaveCompact, Dismiss };
HudClick statusHudClickAt(bool compact, std::int32_t x, std::int32_t y);
// Whether a point takes clicks (the panel) or falls through to what is below.
bool statusHudHits(bool compact, std::int32_t x, std::int32_t y);
// Runs the click rule: the callbacks are copied under the lock and called
// after it is released. Returns what the click did.
HudClick applyStatusHudClick(StatusHud& hud, std::int32_t x, std::int32_t y);

// The slide: +-6 per second toward visible, clamped to 0..1.
float statusHudStepSlide(float slide, bool visible, float dt);
// The window's x for a work area's right edge and the slide (smoothstep of
// 352 px), and its y centred on the work area.
std::int32_t statusHudX(std::int32_t workRight, float slide);
std::int32_t statusHudY(std::int32_t workTop, std::int32_t workBottom);

// When the HUD's next frame is due, in ms after one at this slide: every
// kHudFrameMs while it slides or its indicator moves; a muted HUD in place
// has nothing that moves (its dot is still), so it only looks at its place
// (the monitor under the pointer) every kHudPlaceCheckMs; a HUD slid out has
// none (kOverlayNoFrame). A change of state, words or mute wakes the thread.
inline constexpr std::uint32_t kHudFrameMs = 33, kHudPlaceCheckMs = 500;
std::uint32_t statusHudNextFrameMs(bool visible, float slide, bool muted);

const char* statusHudLabel(std::int32_t state, bool muted);
const char* statusHudHint(bool muted);
// ARGB of the label: muted red or the accent.
std::uint32_t statusHudLabelColour(bool muted);
inline constexpr std::uint32_t kHudAccent = 0xFF2E86FF, kHudMutedRed = 0xFFFF5C58;
inline constexpr std::uint32_t kHudDetailText = 0xD6C5D6EB, kHudHintText = 0xAA96AACD;

// Indicator geometry at time t (seconds).
float statusHudBarHeight(int bar, float t);      // state 1, bars 0..3
int statusHudDotAlpha(int dot, float t);         // state 2, dots 0..2
float statusHudPulseRadius(float t);             // other states

// The indicator is the one part of the HUD that moves: a kHudIndicatorBox
// square centred on its spot, drawn each frame over the cached rest.
inline constexpr std::int32_t kHudIndicatorBox = 28;
// Its centre in the window: beside the label, or right of the mark when compact.
struct HudPoint {
    std::int32_t x, y;
};
HudPoint statusHudIndicatorCentre(bool compact);
// Draws the indicator (premultiplied, over what the image holds) centred in
// a kHudIndicatorBox square image: the red dot when muted, else four bars
// (listening), three dots (working) or a pulsing disc (ready, speaking).
void drawStatusHudIndicator(BgraImage& box, bool muted, std::int32_t state, float t);

}  // namespace tamsel
