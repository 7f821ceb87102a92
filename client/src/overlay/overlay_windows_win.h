#pragma once
// The overlay windows as their threads made them, for the tests that look at
// them on the screen; null until made.
#include <windows.h>

#include <vector>

#include "overlay/annotations.h"
#include "overlay/overlay_win.h"

namespace tamsel {

struct EdgeGlowWindows {
    HWND glow = nullptr, pill = nullptr;
};
EdgeGlowWindows edgeGlowWindows();
HWND statusHudWindow();
HWND cursorBuddyWindow();

// What an overlay thread has done, for the benchmarks: its id (for its CPU
// time), its waits and frames, and whether it holds the 1 ms timer period.
struct OverlayThreadStats {
    DWORD threadId = 0;
    std::uint64_t waits = 0, frames = 0;
    bool periodHeld = false;
};
OverlayThreadStats edgeGlowStats();
OverlayThreadStats statusHudStats();
OverlayThreadStats cursorBuddyStats();

// The annotation overlay of one overlay thread: the model, its window and
// what the last frame painted.
struct AssistantOverlay {
    HWND window = nullptr;
    AnnotationModel model;
    LayeredSurface surface;
    RECT painted{0, 0, 0, 0};  // region pixels the last frame drew into
    bool pushedOnce = false;
};
// Shows the items over the region (screen pixels) on the calling thread,
// which must run a message loop; false when no window could be made.
bool showAssistantOverlay(AssistantOverlay& overlay, const ScreenRect& region, std::vector<OverlayItem> items,
                          std::uint32_t autoClearMs);
void hideAssistantOverlay(AssistantOverlay& overlay);
void renderAssistantOverlay(AssistantOverlay& overlay, float seconds);

}  // namespace tamsel
