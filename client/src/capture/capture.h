#pragma once
// One picture of the monitor under a screen point, small enough to send to
// the assistant service, and the geometry that maps points of the picture
// back to the screen.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/seam.h"

namespace tamsel {

// Virtual-screen pixels; right and bottom are one past the last pixel.
struct ScreenRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int32_t width() const { return right - left; }
    std::int32_t height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

struct CaptureResult {
    std::vector<std::uint8_t> jpeg;
    ScreenRect region;       // the screen area the picture shows
    std::int32_t srcW = 0, srcH = 0;  // the captured frame
    std::int32_t outW = 0, outH = 0;  // the encoded picture
    ScreenRect monitorRect;  // set as soon as the monitor is known, also on failure
};

inline constexpr std::int32_t kCaptureLongSide = 1536;
inline constexpr float kCaptureJpegQuality = 0.85f;

struct PictureSize {
    std::int32_t w = 0, h = 0;
};

// The encoded size of a w x h frame: the long side at most 1536 pixels,
// rounded half away from zero, never below 1; nullopt for an empty frame.
std::optional<PictureSize> captureOutputSize(std::int32_t w, std::int32_t h);

struct MappedPoint {
    std::int32_t x = 0, y = 0;
    bool valid = false;
};

// A point in pixels of the encoded picture, as the service and the live
// session give it, on the screen: clamped to the captured region.
MappedPoint mapReplyPointToScreen(const CaptureResult& geometry, double x, double y);

// Scales a top-down 32-bit BGRA bitmap to outW x outH by area averaging: each
// output pixel is the mean of the source area it covers, weighted by overlap.
// Returns top-down 24-bit BGR rows without padding (outW * 3 bytes each).
std::vector<std::uint8_t> scaleBgraToBgr(const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                                         std::uint32_t stride, std::int32_t outW, std::int32_t outH);

// The ways the scaler can do its sums; each gives the picture to within one
// level of the exact average. scaleBgraToBgr uses the fastest.
enum class ScaleKernel { Plain, Sse2 };
// What this build and this processor can run, slowest first.
std::vector<ScaleKernel> availableScaleKernels();
// scaleBgraToBgr done one given way; empty when that way is not available.
std::vector<std::uint8_t> scaleBgraToBgrWith(ScaleKernel kernel, const std::uint8_t* bgra, std::int32_t width,
                                             std::int32_t height, std::uint32_t stride, std::int32_t outW,
                                             std::int32_t outH);
ScaleKernel fastestScaleKernel();
// The same into `out`, whose storage is reused: a caller that scales frame
// after frame into one vector allocates nothing after the first. False (and
// `out` empty) where the others return nothing.
bool scaleBgraToBgrInto(ScaleKernel kernel, const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                        std::uint32_t stride, std::int32_t outW, std::int32_t outH, std::vector<std::uint8_t>& out);

struct ScreenPoint {
    std::int32_t x = 0, y = 0;
};

// Where pictures come from. isSupported answers whether this system can take
// one at all (the live session reports "unsupported_os" when not); capture
// takes one of the monitor nearest the point (COM initialised on the caller).
struct CapturePort {
    std::function<bool()> isSupported;
    std::function<bool(ScreenPoint at, CaptureResult& out)> capture;
};
// A part left empty in an installed port is the platform's.
void fillMissing(CapturePort& installed, const CapturePort& platform);
CapturePort platformCapturePort();
// Tests install a fake source here (ScopedSeam); reset restores the platform's.
Seam<CapturePort>& captureSeam();

// One of our own windows as a curtain took it off the screen for a picture:
// where it stood, the screen there just before (top-down BGRA rows of
// area.width() * 4 bytes) and which of those pixels it drew (one byte a
// pixel, nonzero where it did; empty: all of them). With `before` empty the
// window could not be taken off, and the picture covers its area instead.
struct CurtainedWindow {
    ScreenRect area;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> drawn;
};

// Our own windows that a picture must never hold: where the system cannot
// keep a window out of captures, whoever owns it adds a curtain here. Each
// picture captureScreenAt takes runs every curtain's hide on the capturing
// thread first, which adds what it took off, and its show once the picture
// is taken, whatever came of it. Kept for the program's life.
struct CaptureCurtain {
    std::function<void(std::vector<CurtainedWindow>&)> hide;
    std::function<void()> show;
};
void addCaptureCurtain(CaptureCurtain curtain);

// What the curtains took off for the picture this thread is taking inside
// captureScreenAt; empty elsewhere.
const std::vector<CurtainedWindow>& curtainedWindows();

// How often a curtained window's area is copied again while the picture
// still holds it, before the area is covered instead.
inline constexpr int kCurtainRereads = 256;
// The colour (BGRA) a covered area is filled with.
inline constexpr std::uint32_t kCurtainCover = 0xFF808080u;

// Keeps curtained windows out of a picture of `area` (bgra: top-down rows of
// area.width() * 4 bytes). Where the screen keeps no copy of what lies under
// a window (an X server without a compositor), what was under it shows only
// once its owner draws it again: until then the picture still holds the
// window's pixels. Each such window's area is copied again through `reread`
// (into a buffer of that area's rows) until its pixels are gone, at most
// kCurtainRereads times, then covered with kCurtainCover rather than sent.
// Returns how many windows were covered.
int keepCurtainedWindowsOut(const ScreenRect& area, std::vector<std::uint8_t>& bgra,
                            const std::vector<CurtainedWindow>& windows,
                            const std::function<bool(const ScreenRect&, std::vector<std::uint8_t>&)>& reread);

// What keeps the program from looking at the screen now: "" when nothing
// does, else the reason ("no_consent", "paused"). Every picture asks it at
// the moment it is taken, whoever takes it, and none is taken while it
// refuses. The platform's reads the user's switches (listeningRefusal in
// base/settings.h); tests of the pictures themselves install their own.
Seam<std::function<std::string()>>& screenPictureGate();
std::string screenPictureRefusal();

// True when a picture was taken and encoded and the result is complete;
// false, with nothing taken, while the gate refuses.
bool captureScreenAt(ScreenPoint at, CaptureResult& out);
bool captureSupported();

// A copy of a screen area (virtual-screen pixels) as top-down 32-bit BGRA
// rows, for reading text off it: asked of the gate and with the curtains'
// windows kept out, as every picture is. False when refused or not taken.
bool captureScreenArea(const ScreenRect& area, std::vector<std::uint8_t>& bgra);
// The platform's copy that captureScreenArea takes under the curtains, with
// what they took off kept out (none on the host build).
bool copyScreenAreaWithoutCurtained(const ScreenRect& area, std::vector<std::uint8_t>& bgra);

}  // namespace tamsel
