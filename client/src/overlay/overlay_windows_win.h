#pragma once
// The overlay windows as their threads made them, for the tests that look at
// them on the screen; null until made.
#include <windows.h>

#include <memory>
#include <vector>

#include "overlay/annotations.h"
#include "overlay/overlay_win.h"

namespace tamsel {

struct EdgeGlowWindows {
    HWND bands[4] = {};  // top, bottom, left, right
    HWND pill = nullptr;
    HWND pillBars = nullptr;  // the bars' strip, over a hole in the pill
};
EdgeGlowWindows edgeGlowWindows();
HWND statusHudWindow();
HWND cursorBuddyWindow();

// What each overlay thread has done, for the benchmarks.
OverlayThreadStats edgeGlowStats();
OverlayThreadStats statusHudStats();
OverlayThreadStats cursorBuddyStats();

// The annotation overlay of one overlay thread: the model, a window that is
// never shown and takes its timers, and one layered window an item, each as
// large as what its item can paint, so a frame copies only those pixels.
struct AnnotationWindow {
    HWND window = nullptr;
    LayeredSurface surface;
    // The frame drawn by our own rasteriser, then copied to the surface;
    // kept, as the path's points are, so a frame allocates nothing.
    BgraImage frame;
    std::vector<RasterPoint> path;
    OverlayItem item;  // the item as this frame draws it
    bool shown = false;
    // The label chip, which does not animate, in a window of its own above
    // the item's: drawn with GDI+ once per label and place over its area
    // (whose top-left is region pixel chipLeft, chipTop), its window cut to
    // the pixels it painted.
    BgraImage chip;
    ItemBounds chipPainted;  // pixels of the chip image
    std::wstring chipLabel;
    std::int32_t chipLeft = 0, chipTop = 0;
    float chipX = -1e9f, chipY = -1e9f;
    HWND chipWindow = nullptr;
    LayeredSurface chipSurface;
    bool chipShown = false;
    ScreenRect chipPushedAt{0, 0, -1, -1};  // screen pixels
    int chipPushedAlpha = -1;
};
struct AssistantOverlay {
    HWND window = nullptr;
    // Timer 1 draws the frames, timer 2 clears the items after a while.
    WindowTimer frameTimer, clearTimer;
    AnnotationModel model;
    std::vector<std::unique_ptr<AnnotationWindow>> items;
};
// Shows the items over the region (screen pixels) on the calling thread,
// which must run a message loop; false when no window could be made.
bool showAssistantOverlay(AssistantOverlay& overlay, const ScreenRect& region, std::vector<OverlayItem> items,
                          std::uint32_t autoClearMs);
void hideAssistantOverlay(AssistantOverlay& overlay);
void renderAssistantOverlay(AssistantOverlay& overlay, float seconds);
// On the thread that made them: stops the timers, destroys every window of
// the overlay and frees what it drew into.
void destroyAssistantOverlay(AssistantOverlay& overlay);

// A reply's pointers, drawn by an overlay thread of their own that owns their
// windows: shown over the region (screen pixels) in place of what was shown,
// the thread started the first time (waiting for it at most
// kOverlayStartBound). Nothing once that thread has ended (at quit).
void showPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs);
void hidePointers();

}  // namespace tamsel
