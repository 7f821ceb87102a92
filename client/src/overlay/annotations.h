#pragma once
// The annotation overlay: the arrows, circles, boxes and drags of a reply
// drawn over the captured monitor, morphing from the previous set when a set
// of the same size follows, and cleared after the configured time.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/plan.h"
#include "capture/capture.h"

namespace tamsel {

// One annotation, in screen pixels relative to the overlay region's top-left.
struct OverlayItem {
    std::int32_t kind = 0;  // 0 arrow, 1 circle, 2 box, 3 drag
    std::int32_t x = 0, y = 0;  // arrow tip, circle centre, box top-left, drag start
    std::int32_t a = 0;  // box width, circle radius (16..64), otherwise the pointer's w
    std::int32_t b = 0;  // box height
    std::int32_t x2 = 0, y2 = 0;  // drag end
    std::wstring label;
};

// The reply's pointers as items on the capture's region; a pointer whose
// points cannot be mapped (no valid geometry) is skipped.
std::vector<OverlayItem> parseOverlayAnnotations(const CaptureResult& geometry,
                                                 const std::vector<ReplyPointer>& pointers);

// The overlay's state, owned by the overlay thread.
struct AnnotationModel {
    ScreenRect region;
    std::vector<OverlayItem> items, previous, morphFrom;
    bool morphing = false;
    float morphSeconds = 0.42f;
    bool shown = false;
    std::uint64_t shownAt = 0;  // ms
    std::uint32_t autoClearMs = 0;  // 0: never
};
void annotationsShow(AnnotationModel& m, const ScreenRect& region, std::vector<OverlayItem> items,
                     std::uint32_t autoClearMs, std::uint64_t nowMs);
void annotationsHide(AnnotationModel& m);

inline constexpr std::uint32_t kAnnotationFrameMs = 33;  // timer 1
// Timer 2's period, 0 when there is none (the items stay until hidden).
inline std::uint32_t annotationClearTimerMs(const AnnotationModel& m) { return m.shown ? m.autoClearMs : 0; }

// A 0.25 s fade-in, the 1.2 s pulse (0..1) and the morph weight at t seconds.
float annotationOpacity(float t);
float annotationPulse(float t);
float annotationMorphWeight(const AnnotationModel& m, float t);
// Item i as drawn at t: morphing from the old set along a curve.
OverlayItem annotationItemAt(const AnnotationModel& m, std::size_t i, float t);
// The same into `out`, whose label keeps its buffer from frame to frame.
void annotationItemAt(const AnnotationModel& m, std::size_t i, float t, OverlayItem& out);
// A box smaller than 4 x 4 is kept in the set but not drawn.
bool annotationDrawn(const OverlayItem& item);

// A drag's drawing, in region pixels: a curve from a to b bent through the
// control point m (both of the cubic's inner points), drawn only when the
// drag is at least 30 px long; the arrow head's tip; where its label chip's
// text starts.
struct DragPath {
    bool curve = false;
    double ax = 0, ay = 0, mx = 0, my = 0, bx = 0, by = 0;
    double tipX = 0, tipY = 0, ux = 1, uy = 0;  // ux, uy: the head's direction
    double chipX = 0, chipY = 0;
};
DragPath annotationDragPath(const OverlayItem& item);

// The area (region pixels) an item's shape may paint at any pulse: its
// window, which each frame redraws. The label chip, which does not move with
// the pulse, has a window of its own.
struct ItemBounds {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
ItemBounds annotationItemBounds(const OverlayItem& item);

// Where the item's label chip starts its text; false when it has none (no
// label, or a box too small to draw).
bool annotationChipAnchor(const OverlayItem& item, float& x, float& y);
// The area (region pixels) the chip may paint, from its anchor: 12 px a
// character and the pill around the text; empty when there is no chip.
ItemBounds annotationChipArea(const OverlayItem& item);

}  // namespace tamsel
