#include "overlay/overlay_win.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/owned_threads.h"

namespace tamsel {

bool LayeredSurface::ensure(std::int32_t width, std::int32_t height) {
    if (dc && w == width && h == height) return true;
    release();
    if (width <= 0 || height <= 0) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* data = nullptr;
    {
        UniqueScreenDc screen(GetDC(nullptr));
        bitmap.reset(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &data, nullptr, 0));
        dc.reset(CreateCompatibleDC(screen.get()));
    }
    if (!dc || !bitmap || !data) {
        release();
        return false;
    }
    previous = SelectObject(dc.get(), bitmap.get());
    bits = static_cast<std::uint32_t*>(data);
    w = width;
    h = height;
    return true;
}

void LayeredSurface::release() {
    if (dc && previous) SelectObject(dc.get(), previous);
    dc.reset();
    bitmap.reset();
    previous = nullptr;
    bits = nullptr;
    w = h = 0;
}

void LayeredSurface::clear() {
    if (bits) std::memset(bits, 0, static_cast<std::size_t>(w) * h * 4);
}

void LayeredSurface::copyRows(const BgraImage& image, std::int32_t top, std::int32_t bottom) {
    if (!bits || image.w != w || image.h != h) return;
    top = std::max(top, 0);
    bottom = std::min(bottom, h);
    if (bottom <= top) return;
    std::memcpy(bits + static_cast<std::size_t>(top) * w, image.px.data() + static_cast<std::size_t>(top) * w,
                static_cast<std::size_t>(bottom - top) * w * 4);
}

void moveLayered(HWND window, std::int32_t x, std::int32_t y) {
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool pushLayered(HWND window, const LayeredSurface& surface, std::int32_t x, std::int32_t y, BYTE constantAlpha,
                 const RECT* dirty) {
    if (!window || !surface.dc) return false;
    POINT dst{x, y}, src{0, 0};
    SIZE size{surface.w, surface.h};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, constantAlpha, AC_SRC_ALPHA};
    UPDATELAYEREDWINDOWINFO info{};
    info.cbSize = sizeof(info);
    info.pptDst = &dst;
    info.psize = &size;
    info.hdcSrc = surface.dc.get();
    info.pptSrc = &src;
    info.pblend = &blend;
    info.dwFlags = ULW_ALPHA;
    info.prcDirty = dirty;
    return UpdateLayeredWindowIndirect(window, &info) != FALSE;
}

bool setLayeredAlpha(HWND window, BYTE constantAlpha) {
    if (!window) return false;
    BLENDFUNCTION blend{AC_SRC_OVER, 0, constantAlpha, AC_SRC_ALPHA};
    UPDATELAYEREDWINDOWINFO info{};
    info.cbSize = sizeof(info);
    info.pblend = &blend;
    info.dwFlags = ULW_ALPHA;
    return UpdateLayeredWindowIndirect(window, &info) != FALSE;
}

std::unique_ptr<Gdiplus::Font> overlayFont(const wchar_t* family, float points, INT style) {
    Gdiplus::FontFamily named(family);
    if (named.GetLastStatus() == Gdiplus::Ok) {
        auto font = std::make_unique<Gdiplus::Font>(&named, points, style, Gdiplus::UnitPoint);
        if (font->GetLastStatus() == Gdiplus::Ok) return font;
    }
    const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif();
    if (generic && generic->GetLastStatus() == Gdiplus::Ok) {
        auto font = std::make_unique<Gdiplus::Font>(generic, points, style, Gdiplus::UnitPoint);
        if (font->GetLastStatus() == Gdiplus::Ok) return font;
    }
    return nullptr;
}

UniqueHandle createFrameTimer(double firstMs, LONG periodMs) {
    UniqueHandle timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (!timer) timer.reset(CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
    if (!timer) return {};
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(firstMs * 10000.0);
    if (!SetWaitableTimer(timer.get(), &due, periodMs, nullptr, nullptr, FALSE)) return {};
    return timer;
}

bool excludeFromCapture(HWND window) { return SetWindowDisplayAffinity(window, WDA_EXCLUDEFROMCAPTURE) != FALSE; }

bool startOverlayThread(const char* name, std::function<void(std::stop_token)> body) {
    return startOwnedThread(ThreadLane::Overlays, name, std::move(body));
}

SurfaceGraphics::SurfaceGraphics(LayeredSurface& surface, std::int32_t left, std::int32_t top)
    : bitmap(surface.w, surface.h, surface.w * 4, PixelFormat32bppPARGB, reinterpret_cast<BYTE*>(surface.bits)),
      g(&bitmap) {
    g.TranslateTransform(static_cast<Gdiplus::REAL>(-left), static_cast<Gdiplus::REAL>(-top));
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
}

Gdiplus::Color argb(std::uint32_t value) {
    return Gdiplus::Color(static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8),
                          static_cast<BYTE>(value));
}

Gdiplus::Color rgbAlpha(std::uint32_t rgb, float alpha) {
    int a = static_cast<int>(std::clamp(alpha, 0.0f, 1.0f) * 255);
    return Gdiplus::Color(static_cast<BYTE>(a), static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8),
                          static_cast<BYTE>(rgb));
}

void addRoundedRectPath(Gdiplus::GraphicsPath& path, float x, float y, float w, float h, float radius) {
    radius = std::min({radius, w / 2, h / 2});
    float d = 2 * radius;
    path.Reset();
    if (d <= 0) {
        path.AddRectangle(Gdiplus::RectF(x, y, w, h));
        return;
    }
    path.AddArc(x, y, d, d, 180, 90);
    path.AddArc(x + w - d, y, d, d, 270, 90);
    path.AddArc(x + w - d, y + h - d, d, d, 0, 90);
    path.AddArc(x, y + h - d, d, d, 90, 90);
    path.CloseFigure();
}

void FrameClock::init(double first, LONG period) {
    firstMs = first;
    periodMs = period;
    if (!wake) wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    threadId = GetCurrentThreadId();
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&last);
}

void FrameClock::busy() {
    if (!periodHeld) periodHeld = timeBeginPeriod(1) == TIMERR_NOERROR;
    periodIsHeld = periodHeld;
    if (!timer) timer = createFrameTimer(firstMs, periodMs);
    ticking = true;
}

void FrameClock::idle() {
    ticking = false;
    if (timer) {
        CancelWaitableTimer(timer.get());
        timer.reset();
    }
    if (periodHeld) {
        timeEndPeriod(1);
        periodHeld = false;
        periodIsHeld = false;
    }
}

void FrameClock::wait(bool idleNow, DWORD busyBoundMs, DWORD idleBoundMs) {
    ++waits;
    if (idleNow) {
        if (wake) {
            HANDLE event = wake.get();
            MsgWaitForMultipleObjects(1, &event, FALSE, idleBoundMs, QS_ALLINPUT);
        } else {
            // No wake event to end it: a bounded wait, as there is no other way in.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(idleBoundMs, 1000), QS_ALLINPUT);
        }
    } else if (timer) {
        HANDLE frame = timer.get();
        MsgWaitForMultipleObjects(1, &frame, FALSE, busyBoundMs, QS_ALLINPUT);
    } else {
        Sleep(static_cast<DWORD>(periodMs));
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void FrameClock::interrupt() const {
    if (wake) SetEvent(wake.get());
    if (const DWORD id = threadId.load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
}

float FrameClock::tick(float fallback, float cap) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    double dt = frequency.QuadPart > 0 ? static_cast<double>(now.QuadPart - last.QuadPart) / frequency.QuadPart : 0;
    last = now;
    if (dt <= 0) dt = fallback;
    return static_cast<float>(std::min(dt, static_cast<double>(cap)));
}

void surfaceToImage(const LayeredSurface& surface, BgraImage& out) {
    out.reset(surface.w, surface.h);
    if (surface.bits) std::memcpy(out.px.data(), surface.bits, out.px.size() * 4);
}

OverlayWindowThread::OverlayWindowThread() { clock.wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr)); }

bool OverlayWindowThread::create(const wchar_t* className, WNDPROC proc, DWORD exStyle, std::int32_t w,
                                 std::int32_t h, double firstMs, LONG periodMs, HCURSOR cursor) {
    clock.init(firstMs, periodMs);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = cursor;
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    window = CreateWindowExW(exStyle, className, L"", WS_POPUP, 0, 0, w, h, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return false;
    seen = window;
    excludeFromCapture(window);  // refused before Windows 10 2004 and under Wine: it then shows in captures
    return true;
}

float OverlayWindowThread::nextFrame(DWORD busyBoundMs, float fallback, float cap, DWORD idleBoundMs) {
    clock.wait(idle, busyBoundMs, idleBoundMs);
    return clock.tick(fallback, cap);
}

void OverlayWindowThread::busy() {
    if (idle) clock.busy();
    idle = false;
}

void OverlayWindowThread::rest() {
    if (shown) {
        ShowWindow(window, SW_HIDE);
        shown = false;
    }
    if (!idle) clock.idle();
    idle = true;
}

void OverlayWindowThread::pause() {
    if (!idle) clock.idle();
    idle = true;
}

void OverlayWindowThread::showOnTop() {
    if (shown) return;
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    shown = true;
}

void OverlayWindowThread::wake() const {
    if (clock.wake) SetEvent(clock.wake.get());
}

void OverlayWindowThread::close() {
    if (window) DestroyWindow(window);
    window = nullptr;
    shown = false;
    clock.idle();
    idle = true;
}

OverlayThreadStats OverlayWindowThread::stats() const {
    return {clock.threadId.load(), clock.waits.load(), clock.frames.load(), clock.periodIsHeld.load(),
            clock.ticking.load()};
}

}  // namespace tamsel
