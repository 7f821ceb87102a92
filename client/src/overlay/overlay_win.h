#pragma once
// What the overlay windows share on Windows: a DIB section to draw into and
// push with UpdateLayeredWindow, fonts that may be missing, the frame timer,
// exclusion from capture and the owned thread each overlay runs on.
#include <windows.h>

#include <objbase.h>
#include <gdiplus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "base/handles_win.h"
#include "overlay/raster.h"

// Missing from mingw-w64's headers.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#ifndef WDA_EXCLUDEFROMCAPTURE
#define WDA_EXCLUDEFROMCAPTURE 0x00000011
#endif

namespace tamsel {

// A top-down 32-bit DIB section selected into a memory DC. The bitmap is
// owned before the context, so the context goes first.
struct LayeredSurface {
    UniqueGdiObject bitmap;
    UniqueMemoryDc dc;
    HGDIOBJ previous = nullptr;  // what the context held before the bitmap
    std::uint32_t* bits = nullptr;
    std::int32_t w = 0, h = 0;
    LayeredSurface() = default;
    LayeredSurface(const LayeredSurface&) = delete;
    LayeredSurface& operator=(const LayeredSurface&) = delete;
    // Makes (or keeps) a w x h surface; false when it cannot be had.
    bool ensure(std::int32_t width, std::int32_t height);
    // Deletes the context and the bitmap now.
    void release();
    ~LayeredSurface() { release(); }
    void clear();
    // Copies rows [top, bottom) of a same-sized image into the surface.
    void copyRows(const BgraImage& image, std::int32_t top, std::int32_t bottom);
};

// Moves a layered window whose pixels stay as they are: nothing is copied.
void moveLayered(HWND window, std::int32_t x, std::int32_t y);

// Pushes the surface to a layered window at (x, y) with this constant alpha.
// Under Wine each push copies every pixel of the window, whatever the dirty
// rectangle and even when only the constant alpha changed (about a
// millisecond a push and some 50-100 ns a pixel on a busy test host: the
// overlay benchmark's "pushes"), so the windows are kept no larger than what
// they show.
bool pushLayered(HWND window, const LayeredSurface& surface, std::int32_t x, std::int32_t y, BYTE constantAlpha,
                 const RECT* dirty = nullptr);

// Changes only the constant alpha of a layered window whose pixels were
// pushed before: an update with no source surface, no size and no place,
// which copies no pixel. Wine 8 accepts it (TRUE) but leaves the window as it
// was pushed, and spends about a SetWindowPos on it.
bool setLayeredAlpha(HWND window, BYTE constantAlpha);

// A font of this family, or of the generic sans-serif family, or none: a
// missing family (GenericSansSerif is null under Wine) never crashes a paint.
std::unique_ptr<Gdiplus::Font> overlayFont(const wchar_t* family, float points, INT style);

// A periodic waitable timer: high resolution where Windows has it (1803 and
// later), a plain one otherwise; empty when there is none.
UniqueHandle createFrameTimer(double firstMs, LONG periodMs);

// Leaves the window out of screen captures where Windows can (2004 and
// later). Elsewhere (before it, and under Wine) the call fails and returns
// false; then the window is taken off the screen, by its own thread, while
// captureScreenAt takes a picture and shown again after it, and the picture
// is checked for the pixels it drew: those of `drawing`, the surface pushed
// to it (none given: all of its area). After the picture it is shown again
// if `shown`, its thread's own record of it, still says so (none given: if
// the thread did not hide it meanwhile). Called on the window's thread;
// again for the same window, it only names the surface and the record.
bool excludeFromCapture(HWND window, const LayeredSurface* drawing = nullptr, const bool* shown = nullptr);

// Starts an overlay's loop on the thread owner's overlay lane. The loop ends
// soon after its token is stopped (at quit), closing its windows and freeing
// what it drew with first; false when no thread could be had (also once the
// owner is stopping).
bool startOverlayThread(const char* name, std::function<void(std::stop_token)> body);

// GDI+ drawing straight into a surface, anti-aliased, with the surface's
// top-left at (left, top) of the drawing's coordinates.
struct SurfaceGraphics {
    Gdiplus::Bitmap bitmap;
    Gdiplus::Graphics g;
    explicit SurfaceGraphics(LayeredSurface& surface, std::int32_t left = 0, std::int32_t top = 0);
};

// The colour 0xAARRGGBB (or RGB with this alpha 0..1) for GDI+.
Gdiplus::Color argb(std::uint32_t value);
Gdiplus::Color rgbAlpha(std::uint32_t rgb, float alpha);

// A rounded rectangle path, the radius clamped to half the width and height.
void addRoundedRectPath(Gdiplus::GraphicsPath& path, float x, float y, float w, float h, float radius);

// The frame clock of an overlay thread: a periodic waitable timer and a 1 ms
// system timer period while frames run; while idle, a wait on its wake event
// (or a message), holding no timer, bounded only when its owner asks.
struct FrameClock {
    UniqueHandle wake;  // auto-reset
    UniqueHandle timer;
    bool periodHeld = false;
    double firstMs = 16.6667;
    LONG periodMs = 16;
    LARGE_INTEGER frequency{}, last{};
    std::atomic<std::uint64_t> waits{0};   // every wait, for the idle cost
    std::atomic<std::uint64_t> frames{0};  // every frame drawn
    std::atomic<DWORD> threadId{0};
    std::atomic<bool> periodIsHeld{false};
    std::atomic<bool> ticking{false};  // frames run on the timer
    void init(double first, LONG period);
    void busy();
    // Gives the timer and the timer period back.
    void idle();
    // Wakes the thread's wait and ends a GetMessage loop on it (from any
    // thread): its stop was asked.
    void interrupt() const;
    // Waits for the next frame (busy) or a wake-up (idle, at most
    // idleBoundMs), then dispatches the thread's messages; says what ended
    // the wait. A paint its windows want does not end a busy wait: a layered
    // window asks for one at every push, and the frames would then run as
    // fast as they draw instead of on the clock.
    enum class Woke { clock, message, bound };  // clock: the frame timer, or while idle the wake event
    Woke wait(bool idle, DWORD busyBoundMs, DWORD idleBoundMs = INFINITE);
    // Seconds since the last call; 0 or less gives `fallback`, at most `cap`.
    float tick(float fallback, float cap);
};

// Copies the surface into an image (for tests and for caching a static layer).
void surfaceToImage(const LayeredSurface& surface, BgraImage& out);

// What an overlay thread has done, for the benchmarks and tests: its id (for
// its CPU time), its waits, its frames (those that drew, pushed or moved a
// window), whether it holds the 1 ms timer period and whether its clock runs.
struct OverlayThreadStats {
    DWORD threadId = 0;
    std::uint64_t waits = 0, frames = 0;
    bool periodHeld = false;
    bool ticking = false;  // its frame clock runs
};

// One layered window drawn by a thread of its own on a FrameClock (the HUD
// and the buddy). Made once by its thread, which closes it when it ends.
struct OverlayWindowThread {
    FrameClock clock;
    HWND window = nullptr;
    std::atomic<HWND> seen{nullptr};
    bool shown = false;
    bool idle = true;
    // The wake event is made here, before any caller can wake the thread.
    OverlayWindowThread();
    // On the thread: starts its clock, registers the class and makes the
    // window (a popup of this size, kept out of captures where Windows can);
    // false when no window could be made.
    bool create(const wchar_t* className, WNDPROC proc, DWORD exStyle, std::int32_t w, std::int32_t h,
                double firstMs, LONG periodMs, HCURSOR cursor = nullptr);
    // Waits for the next frame, or while idle for a wake-up (at most
    // idleBoundMs), and gives the seconds since the last frame
    // (FrameClock::tick).
    float nextFrame(DWORD busyBoundMs, float fallback, float cap, DWORD idleBoundMs = INFINITE);
    // Frames run again: the clock ticks; or they stop: the window is hidden
    // and the clock holds no timer; or they pause: the window stays as it is
    // and the clock holds no timer.
    void busy();
    void rest();
    void pause();
    // Shows the window above the others without taking the focus, once.
    void showOnTop();
    void wake() const;
    // On the thread, as it ends: destroys the window, gives the clock's
    // timers back.
    void close();
    OverlayThreadStats stats() const;
};

}  // namespace tamsel
