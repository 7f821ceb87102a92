// Our own windows taken off the screen for a picture: the curtains run
// around the capture, and a picture that still holds a window's pixels (what
// lay beneath not yet drawn again) is copied again until they are gone, or
// covered.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/seam.h"
#include "capture/capture.h"

namespace tamsel {
namespace {

constexpr std::uint32_t kBeneath = 0xFF336699u, kOwn = 0xFFFF2200u;

// A screen of one colour with one of our windows on it, whose left half it
// drew and whose right half lets the screen show through (or, opaque, all of
// it drawn).
struct Screen {
    ScreenRect area{100, 50, 140, 80};
    ScreenRect window{110, 60, 130, 70};
    bool opaque = false;
    std::uint32_t at(std::int32_t x, std::int32_t y, bool withWindow) const {
        const bool inWindow = x >= window.left && x < window.right && y >= window.top && y < window.bottom;
        return withWindow && inWindow && drawn(x, y) ? kOwn : kBeneath;
    }
    bool drawn(std::int32_t x, std::int32_t) const { return opaque || x < (window.left + window.right) / 2; }
    std::vector<std::uint8_t> rows(const ScreenRect& r, bool withWindow) const {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(r.width()) * r.height() * 4);
        for (std::int32_t y = r.top; y < r.bottom; ++y)
            for (std::int32_t x = r.left; x < r.right; ++x) {
                const std::uint32_t p = at(x, y, withWindow);
                std::memcpy(out.data() + (static_cast<std::size_t>(y - r.top) * r.width() + (x - r.left)) * 4, &p, 4);
            }
        return out;
    }
    CurtainedWindow taken(bool withMask = true) const {
        CurtainedWindow w;
        w.area = window;
        w.before = rows(window, true);
        if (withMask)
            for (std::int32_t y = window.top; y < window.bottom; ++y)
                for (std::int32_t x = window.left; x < window.right; ++x) w.drawn.push_back(drawn(x, y) ? 1 : 0);
        return w;
    }
};

std::uint32_t pixel(const std::vector<std::uint8_t>& bgra, const ScreenRect& area, std::int32_t x, std::int32_t y) {
    std::uint32_t p;
    std::memcpy(&p, bgra.data() + (static_cast<std::size_t>(y - area.top) * area.width() + (x - area.left)) * 4, 4);
    return p;
}

TEST(CaptureCurtain, APictureStillHoldingOurWindowIsCopiedAgainUntilItIsGoneOrCovered) {
    const int never = 1 << 30;
    struct Case {
        const char* name;
        bool staleAtFirst;   // the first copy still holds the window
        int staleRereads;    // copies again that still hold it
        bool hidden;         // the window could be taken off at all
        bool rereadWorks;
        int rereads, covered;
        std::uint32_t windowAfter;  // at a pixel the window drew
    };
    const Case cases[] = {
        {"gone at once", false, 0, true, true, 0, 0, kBeneath},
        {"gone on the third copy again", true, 2, true, true, 3, 0, kBeneath},
        {"never gone", true, never, true, true, kCurtainRereads, 1, kCurtainCover},
        {"not taken off", false, 0, false, true, 0, 1, kCurtainCover},
        {"no copy again to be had", true, never, true, false, 1, 1, kCurtainCover},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        std::vector<std::uint8_t> picture = screen.rows(screen.area, c.staleAtFirst);
        CurtainedWindow window = screen.taken();
        if (!c.hidden) window.before.clear();
        int asked = 0;
        const int covered = keepCurtainedWindowsOut(
            screen.area, picture, {window}, [&](const ScreenRect& r, std::vector<std::uint8_t>& rows) {
                ++asked;
                EXPECT_EQ(r, screen.window) << "only the window's area is copied again";
                if (!c.rereadWorks) return false;
                rows = screen.rows(r, asked <= c.staleRereads);
                return true;
            });
        EXPECT_EQ(covered, c.covered);
        EXPECT_EQ(asked, c.rereads);
        EXPECT_EQ(pixel(picture, screen.area, 112, 62), c.windowAfter);
        // What the window left through, and all around it, is the screen's.
        EXPECT_EQ(pixel(picture, screen.area, 128, 68), c.covered ? kCurtainCover : kBeneath);
        EXPECT_EQ(pixel(picture, screen.area, 109, 62), kBeneath);
        EXPECT_EQ(pixel(picture, screen.area, 130, 69), kBeneath);
        EXPECT_EQ(pixel(picture, screen.area, 120, 70), kBeneath);
    }
}

// A window's pixels are gone only when all of them are: what lies beneath
// drawn again under half of it leaves the other half in the picture. A few of
// them the same by chance (the screen beneath has that colour there) are not
// the window.
TEST(CaptureCurtain, HalfGoneIsStillThereAndAFewPixelsOfItsColourAreNot) {
    Screen screen;
    screen.opaque = true;
    CurtainedWindow window = screen.taken(false);  // every pixel of its area drawn
    std::vector<std::uint8_t> picture = screen.rows(screen.area, true);
    // The bottom half of the window's area drawn again beneath it.
    for (std::int32_t y = 65; y < 70; ++y)
        for (std::int32_t x = 110; x < 130; ++x)
            std::memcpy(picture.data() + (static_cast<std::size_t>(y - 50) * 40 + (x - 100)) * 4, &kBeneath, 4);
    int asked = 0;
    EXPECT_EQ(keepCurtainedWindowsOut(screen.area, picture, {window},
                                      [&](const ScreenRect& r, std::vector<std::uint8_t>& rows) {
                                          ++asked;
                                          rows = screen.rows(r, false);
                                          return true;
                                      }),
              0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pixel(picture, screen.area, 112, 61), kBeneath);

    // Gone, but the screen beneath has the window's colour at 3 of its 200 pixels.
    picture = screen.rows(screen.area, false);
    for (std::int32_t x : {111, 115, 119}) std::memcpy(picture.data() + (10 * 40 + (x - 100)) * 4, &kOwn, 4);
    asked = 0;
    EXPECT_EQ(keepCurtainedWindowsOut(screen.area, picture, {window},
                                      [&](const ScreenRect&, std::vector<std::uint8_t>&) { return ++asked, false; }),
              0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(pixel(picture, screen.area, 111, 60), kOwn) << "the screen's own pixel is kept";
}

TEST(CaptureCurtain, AWindowPartlyOffThePictureIsCheckedAndCoveredWhereThePictureHasIt) {
    Screen screen;
    screen.opaque = true;
    screen.window = {130, 70, 150, 90};  // over the picture's right and bottom edges
    CurtainedWindow window = screen.taken(false);
    std::vector<std::uint8_t> picture = screen.rows(screen.area, true);
    const std::size_t size = picture.size();
    EXPECT_EQ(keepCurtainedWindowsOut(screen.area, picture, {window},
                                      [&](const ScreenRect& r, std::vector<std::uint8_t>& rows) {
                                          EXPECT_EQ(r, (ScreenRect{130, 70, 140, 80}));
                                          rows = screen.rows(r, true);
                                          return true;
                                      }),
              1);
    EXPECT_EQ(picture.size(), size);
    EXPECT_EQ(pixel(picture, screen.area, 139, 79), kCurtainCover);
    EXPECT_EQ(pixel(picture, screen.area, 129, 79), kBeneath);
    // A window wholly off the picture, or a picture of the wrong size, is left alone.
    window.area = {0, 0, 10, 10};
    EXPECT_EQ(keepCurtainedWindowsOut(screen.area, picture, {window}, {}), 0);
    std::vector<std::uint8_t> shortPicture(16);
    EXPECT_EQ(keepCurtainedWindowsOut(screen.area, shortPicture, {screen.taken()}, {}), 0);
}

// What the one curtain below records; set for a test's length.
struct CurtainLog {
    std::string events;
    std::vector<CurtainedWindow> hides;
};
CurtainLog*& curtainLog() {
    static CurtainLog* log = nullptr;
    return log;
}
struct ScopedCurtainLog {
    CurtainLog log;
    ScopedCurtainLog() {
        static const bool added = [] {
            addCaptureCurtain({[](std::vector<CurtainedWindow>& out) {
                                   if (CurtainLog* l = curtainLog()) {
                                       l->events += "hide ";
                                       out.insert(out.end(), l->hides.begin(), l->hides.end());
                                   }
                               },
                               [] {
                                   if (CurtainLog* l = curtainLog()) l->events += "show ";
                               }});
            return true;
        }();
        (void)added;
        curtainLog() = &log;
    }
    ~ScopedCurtainLog() { curtainLog() = nullptr; }
};

// The user's switches allow pictures: what these tests look at is the curtain.
struct ScopedPicturesAllowed {
    ScopedSeam<std::function<std::string()>> gate{screenPictureGate(), [] { return std::string(); }};
};

TEST(CaptureCurtain, EveryPictureIsTakenBetweenTheCurtainsHideAndShowWhateverComesOfIt) {
    ScopedPicturesAllowed allowed;
    ScopedCurtainLog curtain;
    Screen screen;
    curtain.log.hides = {screen.taken()};
    bool succeed = true;
    ScopedSeam<CapturePort> fake(captureSeam(), {[] { return true; }, [&](ScreenPoint, CaptureResult& out) {
                                                     curtain.log.events += "capture(" +
                                                                           std::to_string(curtainedWindows().size()) + ") ";
                                                     if (!curtainedWindows().empty()) {
                                                         EXPECT_EQ(curtainedWindows()[0].area, screen.window);
                                                     }
                                                     out.region = out.monitorRect = screen.area;
                                                     out.jpeg = {0xFF};
                                                     out.srcW = out.outW = 40;
                                                     out.srcH = out.outH = 30;
                                                     return succeed;
                                                 }});
    CaptureResult r;
    EXPECT_TRUE(captureScreenAt({0, 0}, r));
    succeed = false;
    EXPECT_FALSE(captureScreenAt({0, 0}, r));
    EXPECT_EQ(curtain.log.events, "hide capture(1) show hide capture(1) show ");
    EXPECT_TRUE(curtainedWindows().empty()) << "nothing is left curtained after a picture";
}

TEST(CaptureCurtain, ThreadsThatTookPicturesEndWithoutHarm) {
    // Each picture's record of what the curtains took off belongs to its
    // thread; the threads' ends must leave the process whole.
    ScopedPicturesAllowed allowed;
    ScopedCurtainLog curtain;
    Screen screen;
    curtain.log.hides = {screen.taken(), screen.taken(false)};
    ScopedSeam<CapturePort> fake(captureSeam(), {[] { return true; }, [&](ScreenPoint, CaptureResult& out) {
                                                     if (curtainedWindows().size() != 2) return false;
                                                     out.region = out.monitorRect = screen.area;
                                                     out.jpeg = {0xFF};
                                                     out.srcW = out.outW = 40;
                                                     out.srcH = out.outH = 30;
                                                     return true;
                                                 }});
    int taken = 0;
    for (int n = 0; n < 64; ++n) {
        std::thread([&] {
            CaptureResult r;
            taken += captureScreenAt({0, 0}, r) ? 1 : 0;
            taken += curtainedWindows().empty() ? 0 : 1000;
        }).join();
    }
    EXPECT_EQ(taken, 64);
}

// While the user's switches refuse (Screen and microphone off, or the
// assistant paused), no picture of either kind is taken: the source is never
// asked and our windows are never even taken off the screen. Allowed again,
// both go through the same curtain.
TEST(CaptureCurtain, WhileTheUsersSwitchesRefuseNoPictureIsTakenAndNoCurtainMoves) {
    ScopedCurtainLog curtain;
    Screen screen;
    curtain.log.hides = {screen.taken()};
    std::string refusal;
    ScopedSeam<std::function<std::string()>> gate(screenPictureGate(), [&] { return refusal; });
    int asked = 0;
    ScopedSeam<CapturePort> fake(captureSeam(), {[] { return true; }, [&](ScreenPoint, CaptureResult& out) {
                                                     ++asked;
                                                     curtain.log.events += "capture ";
                                                     out.region = out.monitorRect = screen.area;
                                                     out.jpeg = {0xFF};
                                                     out.srcW = out.outW = 40;
                                                     out.srcH = out.outH = 30;
                                                     return true;
                                                 }});
    for (const char* reason : {"no_consent", "paused"}) {
        SCOPED_TRACE(reason);
        refusal = reason;
        CaptureResult r;
        r.jpeg = {1, 2, 3};
        EXPECT_FALSE(captureScreenAt({0, 0}, r));
        EXPECT_TRUE(r.jpeg.empty()) << "a refused picture leaves nothing of an earlier one";
        std::vector<std::uint8_t> bgra(16, 1);
        EXPECT_FALSE(captureScreenArea({0, 0, 2, 2}, bgra));
        EXPECT_TRUE(bgra.empty());
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(curtain.log.events, "");
    }
    refusal.clear();
    CaptureResult r;
    EXPECT_TRUE(captureScreenAt({0, 0}, r));
    std::vector<std::uint8_t> bgra;
    captureScreenArea({0, 0, 2, 2}, bgra);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(curtain.log.events, "hide capture show hide show ") << "the area's copy goes through the curtain too";
}

}  // namespace
}  // namespace tamsel
