#pragma once
// The edge glow: a soft pulsing border around the monitor under the pointer
// while the assistant listens or works, with a "Listening…" pill while it
// listens. Its window lives on a thread of its own that takes commands as
// thread messages; the page sets its tint.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "capture/capture.h"
#include "overlay/raster.h"

namespace tamsel {

// Thread messages of the glow thread.
inline constexpr std::uint32_t kEdgeGlowShow = 0x8001;  // wParam 1: with the pill
inline constexpr std::uint32_t kEdgeGlowHide = 0x8002;
inline constexpr std::uint32_t kEdgeGlowRepaint = 0x8003;

// How an overlay thread tells the thread that started it that it is
// ready or has failed; the starter waits for one or the other, within a bound.
struct ThreadStartGate {
    enum class Outcome { Started, Failed, TimedOut };
    std::mutex lock;
    std::condition_variable changed;
    int reported = 0;  // 0 nothing yet, 1 started, 2 failed
    void report(bool started);
    Outcome wait(std::chrono::milliseconds bound);
};
inline constexpr std::chrono::milliseconds kOverlayStartBound{2000};

// An overlay whose picture does not move has no next frame: its thread waits
// for a command or a message, holding no timer.
inline constexpr std::uint32_t kOverlayNoFrame = 0xFFFFFFFFu;

// Process-wide; the glow thread reads it until it ends (at quit, joined
// before the process's statics go). Once that thread has ended a show does
// nothing: it is never started again.
struct EdgeGlowState {
    std::atomic<int> tint{0};
    std::atomic<bool> started{false};        // the thread was started
    std::atomic<bool> threadRunning{false};  // the thread has its message queue
    std::atomic<bool> threadFailed{false};   // the thread could not start
    std::atomic<std::uint32_t> threadId{0};
    ThreadStartGate gate;
};
EdgeGlowState& edgeGlowState();
// Stores the tint clamped to 0..2 and asks a running glow thread to repaint.
void setEdgeGlowTint(std::int64_t tint);
// Posts the repaint message to the glow thread (Windows); nothing on the host
// build.
void requestEdgeGlowRepaint();

// 0 hide, 1 glow, 2 glow with the listening pill. Starts the glow thread on
// the first show and waits for it at most kOverlayStartBound; a thread that
// failed to start makes every later call return at once.
void setEdgeGlow(int mode);

// What setEdgeGlow needs of the platform: start the thread (which reports
// through the gate) and post it a message.
struct EdgeGlowPlatform {
    std::function<void()> startThread;
    std::function<void(std::uint32_t message, std::uintptr_t wParam)> post;
};
void edgeGlowCommand(EdgeGlowState& state, int mode, const EdgeGlowPlatform& platform);

// Colours (0xRRGGBB) by tint; any tint outside 1..2 is the violet of tint 0.
struct GlowColours {
    std::uint32_t c1, c2, c3;
};
GlowColours edgeGlowColours(int tint);

inline constexpr std::uint32_t kGlowFadeInMs = 260;
inline constexpr std::uint32_t kGlowFadeOutMs = 320;
inline constexpr std::uint32_t kGlowFrameMs = 33;
inline constexpr int kGlowRings = 34;

// The slow pulse: 0.82 + 0.18 sin(2 pi t / 2.6), between 0.64 and 1.
float edgeGlowPulse(double seconds);
// Ring i (0 outermost .. 33) of the border at this intensity: (1 - i/34)^2 x
// 0.42 x intensity x 255, clamped to 0..255 and truncated.
int edgeGlowRingAlpha(int ring, float intensity);
// Bar k (0..3) of the pill: its height in pixels at this time.
float edgeGlowPillBarHeight(int bar, double seconds);

// The glow window's state, owned by the glow thread.
struct EdgeGlowModel {
    bool window = false;  // the window has been created
    ScreenRect rect;      // the monitor covered
    bool withPill = false;
    bool shown = false;   // shown, or fading out
    bool hiding = false;  // a fade-out runs
    std::uint64_t showStart = 0, hideStart = 0;  // ms
    bool timer = false;    // the 33 ms frame timer runs
    bool onScreen = false; // the window is shown
};
// A show after the window was created or moved over rect: the fade-in starts
// only when it was not shown, and a show cancels a running fade-out.
void edgeGlowOnShow(EdgeGlowModel& m, const ScreenRect& rect, bool withPill, std::uint64_t nowMs);
void edgeGlowOnHide(EdgeGlowModel& m, std::uint64_t nowMs);
// A tint change repaints only a glow that is shown and not fading out.
bool edgeGlowRepaintWanted(const EdgeGlowModel& m);
// Frame timer: false when the fade-out has ended (the window is then hidden).
bool edgeGlowOnTimer(EdgeGlowModel& m, std::uint64_t nowMs);
void edgeGlowOnDisplayChange(EdgeGlowModel& m);
// Fade-in over 260 ms from the first show times the fade-out over 320 ms.
float edgeGlowOpacity(const EdgeGlowModel& m, std::uint64_t nowMs);
inline bool edgeGlowPillWanted(const EdgeGlowModel& m) { return m.withPill && !m.hiding; }

// The border's 34 rings over a w x h monitor at full intensity, drawn once per
// size and tint: each frame only scales it by the window's constant alpha.
void rasteriseEdgeGlow(BgraImage& out, std::int32_t w, std::int32_t h, int tint);

// The border is shown in four thin windows: top and bottom across the whole
// width, left and right between them, each kGlowBand deep (less on a monitor
// too small for two). Nothing of the rings lies deeper, so the empty middle
// is no window's pixels and a frame copies only the border's.
inline constexpr std::int32_t kGlowBand = kGlowRings + 2;
// The four rects (top, bottom, left, right) relative to a w x h monitor;
// an empty one where the monitor leaves no room.
std::array<ScreenRect, 4> edgeGlowBands(std::int32_t w, std::int32_t h);

// What one frame asks of the band windows. Their pixels (the rings at the
// fade's level) are pushed only when the monitor, the tint or the fade level
// changes; the pulse alone changes only the windows' constant alpha, which an
// update with no source surface sets without copying a pixel.
enum class GlowPush { None, AlphaOnly, Pixels };
struct GlowPushed {
    ScreenRect rect{0, 0, -1, -1};
    int tint = -1;
    int fadeLevel = -1;  // the fade's opacity, 0..255
    int alpha = -1;      // the windows' constant alpha, 0..255
};
struct GlowFrame {
    GlowPush push = GlowPush::None;
    std::uint8_t alpha = 0;  // the constant alpha to set
};
// The frame at this opacity (the fades, 0..1) and pulse (0.64..1); `pushed`
// becomes what the windows hold once the frame's update succeeds (a failed
// one is undone by resetting it to GlowPushed{}).
GlowFrame edgeGlowFrameStep(GlowPushed& pushed, const ScreenRect& rect, int tint, float opacity, float pulse);
// When the next frame is due, in ms after the one drawn at nowMs (whose
// windows hold `pushed`): every kGlowFrameMs while a fade runs or the pill's
// bars move; for the glow alone, the first frame on that grid whose pulse
// changes what the windows hold (never more than a pulse's period ahead);
// kOverlayNoFrame once hidden.
std::uint32_t edgeGlowNextFrameMs(const EdgeGlowModel& m, const GlowPushed& pushed, std::uint64_t nowMs);

// The listening pill in a window of its own, 192 x 54, its body at (8, 8).
inline constexpr std::int32_t kPillWindowW = 192, kPillWindowH = 54, kPillInset = 8;
// Where the pill window sits on a monitor rect: centred, 120 px above the
// bottom, as the pill of a full-monitor drawing would.
ScreenRect edgeGlowPillRect(const ScreenRect& monitor);
// The strip of the pill image the bars cover, redrawn each frame.
struct PillBarsArea {
    std::int32_t left, top, width, height;
};
PillBarsArea edgeGlowPillBarsArea();
// Draws the four bars into the pill image (already holding the static pill
// with the bars' strip restored) at full alpha.
void drawEdgeGlowPillBars(BgraImage& pill, int tint, double seconds);

}  // namespace tamsel
