// The reply's pointers as overlay items, the morph between sets and the
// clear timer.
#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "overlay/annotations.h"

namespace tamsel {
namespace {

// A 3840 x 2160 monitor at (-3840, 0) sent as a 1536 x 864 picture: 2.5:1.
CaptureResult scaledCapture() {
    CaptureResult g;
    g.region = {-3840, 0, 0, 2160};
    g.srcW = 3840;
    g.srcH = 2160;
    g.outW = 1536;
    g.outH = 864;
    return g;
}

ReplyPointer pointer(const std::string& type, double x, double y, double w = 0, double h = 0, double x2 = 0,
                     double y2 = 0, const std::string& label = "") {
    ReplyPointer p;
    p.type = type;
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.x2 = x2;
    p.y2 = y2;
    p.label = label;
    return p;
}

TEST(AnnotationParse, KindsSizesAndLabels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<OverlayItem> items = parseOverlayAnnotations(
        scaledCapture(), {pointer("circle", 100, 100, 5), pointer("circle", 100, 100, 40),
                          pointer("box", 100, 200, 0.8, 0.8, 0, 0, "tiny"), pointer("box", 10, 20, 40, 30),
                          pointer("arrow", 400, 300, 17.9, 0, 0, 0, "Caf\xC3\xA9"), pointer("thing", 1, 1, 4, 4),
                          pointer("drag", 10, 10, 0, 0, 200, nan), pointer("drag", 10, 10, 0, 0, 200, 100)});
    ASSERT_EQ(items.size(), 7u);  // the drag with an unmappable end is skipped
    EXPECT_EQ(items[0].kind, 1);
    EXPECT_EQ(items[0].a, 16);  // 5 x 2.5 = 12.5, at least 16
    EXPECT_EQ(items[0].x, 250);
    EXPECT_EQ(items[0].y, 250);
    EXPECT_EQ(items[1].a, 64);  // 40 x 2.5 = 100, at most 64

    // A 2 x 2 box is kept but not drawn; a 100 x 75 one is drawn.
    EXPECT_EQ(items[2].kind, 2);
    EXPECT_EQ(items[2].a, 2);
    EXPECT_EQ(items[2].b, 2);
    EXPECT_EQ(items[2].label, L"tiny");
    EXPECT_FALSE(annotationDrawn(items[2]));
    EXPECT_EQ(items[3].x, 25);
    EXPECT_EQ(items[3].y, 50);
    EXPECT_EQ(items[3].a, 100);
    EXPECT_EQ(items[3].b, 75);
    EXPECT_TRUE(annotationDrawn(items[3]));

    EXPECT_EQ(items[4].kind, 0);
    EXPECT_EQ(items[4].a, 17);  // truncated
    EXPECT_EQ(items[4].label, L"Caf\u00e9");
    EXPECT_TRUE(annotationDrawn(items[4]));
    EXPECT_EQ(items[5].kind, 2);  // anything else is a box

    EXPECT_EQ(items[6].kind, 3);
    EXPECT_EQ(items[6].x2, 500);
    EXPECT_EQ(items[6].y2, 250);
}

TEST(AnnotationParse, BadInputIsClampedSkippedOrCut) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<OverlayItem> items = parseOverlayAnnotations(
        scaledCapture(), {pointer("arrow", 1e300, -1e300, 1e300, 0, 0, 0, std::string(10000, 'x')),
                          pointer("box", -50, -50, inf, inf), pointer("drag", 0, 0, -1e300, 0, -inf, inf),
                          pointer("circle", 5, 5, -inf), pointer("box", 5, 5, -100, -100)});
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].x, 3839);  // clamped into the region
    EXPECT_EQ(items[0].y, 0);
    EXPECT_EQ(items[0].a, 32000);
    EXPECT_EQ(items[0].label.size(), 200u);
    EXPECT_EQ(items[1].x, 0);
    EXPECT_EQ(items[1].a, 3839);
    EXPECT_EQ(items[1].b, 2159);
    EXPECT_EQ(items[2].a, -32000);
    EXPECT_EQ(items[2].x2, 0);
    EXPECT_EQ(items[2].y2, 2159);
    EXPECT_EQ(items[3].a, 16);
    EXPECT_EQ(items[4].a, 1);  // a box is at least one pixel
    EXPECT_EQ(items[4].b, 1);
    for (const OverlayItem& item : items) {
        ItemBounds b = annotationItemBounds(item);
        EXPECT_LE(b.left, b.right);
        EXPECT_LE(b.top, b.bottom);
    }

    // No geometry: nothing can be mapped. No pointers: no items.
    CaptureResult empty;
    EXPECT_TRUE(parseOverlayAnnotations(empty, {pointer("arrow", 1, 1)}).empty());
    CaptureResult zeroOut = scaledCapture();
    zeroOut.outW = 0;
    EXPECT_TRUE(parseOverlayAnnotations(zeroOut, {pointer("circle", 1, 1, 5)}).empty());
    EXPECT_TRUE(parseOverlayAnnotations(scaledCapture(), {}).empty());
}

std::vector<OverlayItem> three(std::int32_t shift) {
    std::vector<OverlayItem> items(3);
    for (int i = 0; i < 3; ++i) {
        items[i].kind = i;
        items[i].x = 100 + 200 * i + shift;
        items[i].y = 100;
        items[i].a = 40;
        items[i].b = 40;
    }
    return items;
}

TEST(AnnotationMorph, SameCountMorphsWithinItsBoundsOtherCountsJump) {
    struct Case {
        std::int32_t shift;
        float seconds;
    };
    for (const Case& c : std::vector<Case>{{500, 500.0f / 900}, {10, 0.34f}, {3000, 1.05f}}) {
        AnnotationModel m;
        annotationsShow(m, {0, 0, 1920, 1080}, three(0), 0, 1000);
        EXPECT_FALSE(m.morphing);
        EXPECT_FLOAT_EQ(annotationMorphWeight(m, 0), 1.0f);
        annotationsShow(m, {0, 0, 1920, 1080}, three(c.shift), 0, 2000);
        ASSERT_TRUE(m.morphing);
        EXPECT_NEAR(m.morphSeconds, c.seconds, 1e-5) << c.shift;
        EXPECT_GE(m.morphSeconds, 0.34f);
        EXPECT_LE(m.morphSeconds, 1.05f);
        // It starts where the old set was and ends on the new one.
        EXPECT_EQ(annotationItemAt(m, 1, 0).x, 300);
        EXPECT_EQ(annotationItemAt(m, 1, m.morphSeconds).x, 300 + c.shift);
        OverlayItem mid = annotationItemAt(m, 1, m.morphSeconds / 2);
        EXPECT_EQ(mid.x, 300 + c.shift / 2);
        EXPECT_LE(std::abs(mid.y - 100), 40);  // the curve bends at most 80 at its control point
    }
    AnnotationModel m;
    annotationsShow(m, {0, 0, 1920, 1080}, three(0), 0, 1000);
    std::vector<OverlayItem> two = three(500);
    two.pop_back();
    annotationsShow(m, {0, 0, 1920, 1080}, two, 0, 2000);
    EXPECT_FALSE(m.morphing);
    EXPECT_EQ(annotationItemAt(m, 1, 0).x, 800);
    // After a hide, the next set of the same size does not morph either.
    annotationsHide(m);
    annotationsShow(m, {0, 0, 1920, 1080}, two, 0, 3000);
    EXPECT_FALSE(m.morphing);
}

TEST(AnnotationTimers, AutoClearOrNeverAndTheFadeIn) {
    AnnotationModel m;
    annotationsShow(m, {0, 0, 1920, 1080}, three(0), 12000, 0);
    EXPECT_EQ(annotationClearTimerMs(m), 12000u);
    annotationsShow(m, {0, 0, 1920, 1080}, three(0), 0, 0);
    EXPECT_EQ(annotationClearTimerMs(m), 0u);
    annotationsHide(m);
    EXPECT_EQ(annotationClearTimerMs(m), 0u);
    EXPECT_TRUE(m.items.empty());

    EXPECT_FLOAT_EQ(annotationOpacity(0), 0);
    EXPECT_FLOAT_EQ(annotationOpacity(0.125f), 0.5f);
    EXPECT_FLOAT_EQ(annotationOpacity(0.3f), 1);
    EXPECT_NEAR(annotationPulse(0), 0.5f, 1e-4);
    EXPECT_NEAR(annotationPulse(0.3f), 1.0f, 1e-4);
    EXPECT_NEAR(annotationPulse(0.9f), 0.0f, 1e-4);
}

TEST(AnnotationBounds, ADragsWindowHoldsAllItDrawsAndLittleMore) {
    // Each item's window is its bounds: a stroke past them is cut off on the
    // screen, and every pixel inside them is copied each frame.
    struct Drag {
        std::int32_t x, y, x2, y2;
        const wchar_t* label;
    };
    const Drag drags[] = {{300, 700, 900, 800, L"Drag it here"}, {900, 800, 300, 700, L"Back"},
                          {500, 100, 500, 900, L""},             {500, 900, 480, 80, L"Up"},
                          {100, 100, 1800, 1000, L"Far"},        {400, 400, 420, 410, L"Short"},
                          {400, 400, 400, 400, L"None"}};
    for (const Drag& d : drags) {
        SCOPED_TRACE(testing::Message() << d.x << "," << d.y << " to " << d.x2 << "," << d.y2);
        OverlayItem it;
        it.kind = 3;
        it.x = d.x;
        it.y = d.y;
        it.x2 = d.x2;
        it.y2 = d.y2;
        it.label = d.label;
        const ItemBounds b = annotationItemBounds(it), chip = annotationChipArea(it);
        auto within = [](const ItemBounds& area, double x, double y, double reach) {
            return x - reach >= area.left && x + reach <= area.right && y - reach >= area.top && y + reach <= area.bottom;
        };
        auto holds = [&](double x, double y, double reach) { return within(b, x, y, reach); };
        const DragPath p = annotationDragPath(it);
        EXPECT_EQ(p.curve, std::hypot(d.x2 - d.x, d.y2 - d.y) >= 30);
        // The end's dashed circle (radius 26, a 7 px pen) is always drawn.
        EXPECT_TRUE(holds(d.x2, d.y2, 26 + 3.5 + 1));
        // The chip, in its own window: its text from (chipX, chipY), 11 px a
        // character at most, in a pill 11 px wider each side and 6 px taller,
        // with a 2 px outline. No label, no chip.
        const double textW = 11.0 * std::wcslen(d.label), textH = 20;
        if (*d.label) {
            EXPECT_TRUE(within(chip, p.chipX - 12, p.chipY - 7, 1) &&
                        within(chip, p.chipX + textW + 12, p.chipY + textH + 7, 1));
        } else {
            EXPECT_EQ(chip.right - chip.left, 0);
        }
        if (!p.curve) continue;
        // The curve under its 9 px pen, sampled along the cubic a, m, m, b.
        for (int k = 0; k <= 64; ++k) {
            const double s = k / 64.0, r = 1 - s;
            const double x = r * r * r * p.ax + 3 * r * s * (r + s) * p.mx + s * s * s * p.bx;
            const double y = r * r * r * p.ay + 3 * r * s * (r + s) * p.my + s * s * s * p.by;
            EXPECT_TRUE(holds(x, y, 4.5 + 1)) << k;
        }
        // The start's dot (radius up to 10, a 3 px pen) and the head's corners.
        EXPECT_TRUE(holds(d.x, d.y, 10 + 1.5 + 1));
        const double cx = p.tipX - 20 * p.ux, cy = p.tipY - 20 * p.uy;
        EXPECT_TRUE(holds(p.tipX, p.tipY, 2.5));
        EXPECT_TRUE(holds(cx - 10 * p.uy, cy + 10 * p.ux, 2.5));
        EXPECT_TRUE(holds(cx + 10 * p.uy, cy - 10 * p.ux, 2.5));
    }
    // The first drag above once had a window of 860 x 360 around its ends.
    OverlayItem first;
    first.kind = 3;
    first.x = 300;
    first.y = 700;
    first.x2 = 900;
    first.y2 = 800;
    first.label = L"Drag it here";
    const ItemBounds b = annotationItemBounds(first);
    EXPECT_LT(static_cast<double>(b.right - b.left) * (b.bottom - b.top), 860.0 * 360 / 2);
}

}  // namespace
}  // namespace tamsel
