#include "overlay/overlay_win.h"

#include <dwmapi.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/owned_threads.h"
#include "capture/capture.h"
#include "capture/capture_win.h"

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

namespace {

// A window the system would not leave out of captures, hidden by its own
// thread while a picture is taken. Its window procedure is wrapped by
// curtainProc, which does the hiding and showing; the rest is the window's
// own procedure's.
struct CurtainWindow {
    HWND window = nullptr;
    WNDPROC own = nullptr;
    const LayeredSurface* drawing = nullptr;
    const bool* shown = nullptr;  // its thread's record, read on that thread
    // On the window's thread only.
    bool curtained = false;  // hidden for a picture
    bool wanted = false;     // to be shown after it
    bool hiding = false;     // the curtain's own hide is under way
    // What the screen showed over it just before the curtain showed it again,
    // until a hide has seen its pixels back; empty otherwise.
    ScreenRect beneathArea{0, 0, 0, 0};
    std::vector<std::uint8_t> beneath;
    CurtainedWindow lastTaken;  // what its last hide for a picture copied
    // Set by a picture that asked it to show again, cleared by its thread once
    // it did: until then a window off the screen may still come back.
    std::atomic<bool> showAsked{false};
};

constexpr wchar_t kCurtainProp[] = L"TamselCaptureCurtain";
// Bound for a hang, not a timing: a window's thread answers between frames.
constexpr DWORD kCurtainAnswerBoundMs = 5000;

UINT curtainMessage() {
    static const UINT message = RegisterWindowMessageW(L"TamselCaptureCurtain");
    return message;
}

Guarded<std::vector<std::shared_ptr<CurtainWindow>>>& curtainWindows() {
    static Guarded<std::vector<std::shared_ptr<CurtainWindow>>> windows;
    return windows;
}

// One picture's request to every window's thread at once: each answers as it
// has taken its windows off, and the picture waits for the last answer.
class CurtainCall {
public:
    struct Asked {
        std::shared_ptr<CurtainWindow> window;
        bool answered = false;
        bool hidden = false;
        CurtainedWindow taken;
    };

    CurtainCall(std::uint64_t serial, std::vector<Asked> asked)
        : serial(serial), answeredAll(CreateEventW(nullptr, TRUE, FALSE, nullptr)), asked_(std::move(asked)),
          waiting_(asked_.size()) {
        if (waiting_ == 0 && answeredAll) SetEvent(answeredAll.get());
    }

    void answer(HWND window, bool hidden, CurtainedWindow taken) {
        std::lock_guard<std::mutex> g(m_);
        for (Asked& a : asked_) {
            if (a.window->window != window || a.answered) continue;
            a.answered = true;
            a.hidden = hidden;
            a.taken = std::move(taken);
            if (--waiting_ == 0 && answeredAll) SetEvent(answeredAll.get());
            return;
        }
    }

    // What the picture keeps out: each window taken off with what it left
    // there, and the area of each live window whose thread did not answer.
    bool collect(std::vector<CurtainedWindow>& out) {
        std::lock_guard<std::mutex> g(m_);
        bool anyHidden = false;
        for (Asked& a : asked_) {
            if (a.answered) {
                if (!a.hidden) continue;
                anyHidden = true;
                out.push_back(std::move(a.taken));
            } else if (IsWindow(a.window->window)) {
                RECT r{};
                GetWindowRect(a.window->window, &r);
                out.push_back(CurtainedWindow{{r.left, r.top, r.right, r.bottom}, {}, {}});
            }
        }
        return anyHidden;
    }

    const std::vector<Asked>& asked() const { return asked_; }

    const std::uint64_t serial;
    const UniqueHandle answeredAll;

private:
    std::mutex m_;
    std::vector<Asked> asked_;
    std::size_t waiting_;
};

// The call a picture is waiting on; empty between pictures, so that a hide
// that comes after its picture gave up on it is not done at all.
Guarded<std::shared_ptr<CurtainCall>>& currentCurtainCall() {
    static Guarded<std::shared_ptr<CurtainCall>> call;
    return call;
}

std::shared_ptr<CurtainCall> curtainCallNow() {
    return currentCurtainCall().with([](const std::shared_ptr<CurtainCall>& c) { return c; });
}

std::shared_ptr<CurtainCall> curtainCallFor(std::uint64_t serial) {
    auto call = curtainCallNow();
    return call && call->serial == serial ? call : nullptr;
}

// The window's thread, before it hides for a picture: what the screen shows
// over it and which of those pixels it drew, when its surface is the
// window's size: those it covers at least half (a faint pixel, such as a
// shadow's, may look just as the screen beneath it does), or, in a window
// with none, those not wholly clear.
CurtainedWindow takeBefore(const CurtainWindow& c) {
    RECT r{};
    GetWindowRect(c.window, &r);
    CurtainedWindow taken;
    taken.area = {r.left, r.top, r.right, r.bottom};
    if (!copyScreenBgra(taken.area, taken.before)) taken.before.clear();
    const LayeredSurface* s = c.drawing;
    if (s && s->bits && s->w == taken.area.width() && s->h == taken.area.height()) {
        const std::size_t n = static_cast<std::size_t>(s->w) * s->h;
        taken.drawn.resize(n);
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) any = (taken.drawn[i] = (s->bits[i] >> 24) >= 128) || any;
        if (!any)
            for (std::size_t i = 0; i < n; ++i) taken.drawn[i] = (s->bits[i] >> 24) != 0;
    }
    return taken;
}

// Whether `rows`, a copy of the window's area, is the same as what `taken`
// copied there at every pixel it drew (every pixel, when that is not known).
bool sameWhereDrawn(const CurtainedWindow& taken, const std::vector<std::uint8_t>& rows) {
    const std::size_t n = static_cast<std::size_t>(taken.area.width()) * taken.area.height();
    if (n == 0 || taken.before.size() != n * 4 || rows.size() != n * 4) return false;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!taken.drawn.empty() && !taken.drawn[i]) continue;
        any = true;
        if (std::memcmp(taken.before.data() + i * 4, rows.data() + i * 4, 3) != 0) return false;
    }
    return any;
}

// Bound for a hang, not a timing: a window shown again is drawn as soon as
// its thread handles the exposure the display sends it.
constexpr DWORD kCurtainRedrawBoundMs = 2000;

// The window's thread, hiding a window the curtain showed again: under Wine
// without a compositor the show only maps it, and its pixels are put back
// once this thread has handled the display's exposure and flushed its
// surface. Until then the screen still shows what lies beneath, and a copy
// taken then would make the picture mistake the screen without the window
// for the window itself (and cover it). So the copy is taken again, as this
// thread handles what the display sent it, until it differs from what the
// screen showed before the show.
void untilDrawnAgain(CurtainWindow& c, CurtainedWindow& taken) {
    CurtainedWindow under;
    under.area = c.beneathArea;
    under.before = std::move(c.beneath);
    under.drawn = taken.drawn;
    c.beneath.clear();
    if (!(under.area == taken.area)) return;  // moved since: nothing to compare with
    // What lay beneath had not been drawn again yet when it was shown: the
    // screen never stopped showing its pixels.
    if (c.lastTaken.area == under.area && sameWhereDrawn(c.lastTaken, under.before)) return;
    const ULONGLONG deadline = GetTickCount64() + kCurtainRedrawBoundMs;
    while (sameWhereDrawn(under, taken.before)) {
        // A wait flushes first what an exposure already handled marked, then
        // handles what the display sent since: one of no time for what came
        // already, and one until the display sends more when nothing had.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
        taken = takeBefore(c);
        if (!sameWhereDrawn(under, taken.before)) return;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
}

LRESULT CALLBACK curtainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* c = static_cast<CurtainWindow*>(GetPropW(hwnd, kCurtainProp));
    if (!c) return DefWindowProcW(hwnd, msg, wp, lp);
    const WNDPROC own = c->own;
    if (msg == curtainMessage()) {
        if (wp) {  // hide for a picture
            const std::shared_ptr<CurtainCall> call = curtainCallFor(static_cast<std::uint64_t>(lp));
            if (!call) return 0;
            if (c->curtained || !IsWindowVisible(hwnd)) {
                call->answer(hwnd, false, {});
                return 0;
            }
            CurtainedWindow taken = takeBefore(*c);
            if (!c->beneath.empty()) untilDrawnAgain(*c, taken);
            c->lastTaken = taken;
            c->curtained = true;
            c->wanted = true;
            c->hiding = true;
            ShowWindow(hwnd, SW_HIDE);
            c->hiding = false;
            // Under Wine the hide is an unmap waiting in this thread's
            // connection to the X server; a wait of no time sends it, before
            // the capturing thread asks the server for the screen.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
            call->answer(hwnd, true, std::move(taken));
            return 1;
        }
        if (c->curtained) {  // shown again after it
            c->curtained = false;
            // A hide of its own while it was off the screen changed nothing
            // the system could tell; its thread's record did.
            if (c->wanted && (!c->shown || *c->shown)) {
                RECT r{};
                GetWindowRect(hwnd, &r);
                c->beneathArea = {r.left, r.top, r.right, r.bottom};
                if (!copyScreenBgra(c->beneathArea, c->beneath)) c->beneath.clear();
                ShowWindow(hwnd, SW_SHOWNA);
                // Mapped before this thread handles anything else: a wait of
                // no time sends the show to the display. Its pixels come back
                // once this thread handles the exposure that follows, which
                // the next picture's hide waits for before it copies the
                // screen there.
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
            }
        }
        c->showAsked = false;
        return 1;
    }
    if (msg == WM_WINDOWPOSCHANGING && c->curtained && !c->hiding && lp) {
        // While hidden for a picture, the window's own shows wait for the
        // picture, and its own hides hold after it.
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        if (pos->flags & SWP_SHOWWINDOW) {
            pos->flags &= ~SWP_SHOWWINDOW;
            c->wanted = true;
        } else if (pos->flags & SWP_HIDEWINDOW) {
            c->wanted = false;
        }
    }
    if (msg == WM_NCDESTROY) {
        // A picture waiting on this window hears it is gone rather than
        // waiting out its bound: a message to it now is never delivered.
        if (auto call = curtainCallNow()) call->answer(hwnd, false, {});
        RemovePropW(hwnd, kCurtainProp);
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
        curtainWindows().with([hwnd](std::vector<std::shared_ptr<CurtainWindow>>& all) {
            std::erase_if(all, [hwnd](const std::shared_ptr<CurtainWindow>& w) { return w->window == hwnd; });
        });
    }
    return CallWindowProcW(own, hwnd, msg, wp, lp);
}

// The windows one picture asked to hide: all of them are asked to show
// again, so a hide answered after its bound is undone too.
std::vector<std::shared_ptr<CurtainWindow>> askedForCapture;  // under `capturing`
std::mutex capturing;  // one picture's curtain at a time
std::uint64_t curtainSerial = 0;  // under `capturing`

// Until every asked thread answered or the bound passed. Messages sent to
// this thread meanwhile are handled, as a sending wait would: a hide may
// need a word with a window of this thread.
void waitForAnswers(HANDLE answered) {
    const ULONGLONG deadline = GetTickCount64() + kCurtainAnswerBoundMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return;
        const DWORD woke = MsgWaitForMultipleObjects(1, &answered, FALSE, static_cast<DWORD>(deadline - now),
                                                     QS_SENDMESSAGE);
        if (woke != WAIT_OBJECT_0 + 1) return;
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// The capturing thread: every window's own thread takes it off the screen
// and says what it left there, all of them at once; the compositor, where
// there is one, shows the screen without them before the picture is copied.
void hideForCapture(std::vector<CurtainedWindow>& out) {
    capturing.lock();
    const auto windows = curtainWindows().with([](const std::vector<std::shared_ptr<CurtainWindow>>& all) { return all; });
    std::vector<CurtainCall::Asked> asked;
    for (const auto& w : windows)
        if (IsWindowVisible(w->window) || w->showAsked.load()) asked.push_back({w, false, false, {}});
    askedForCapture.clear();
    for (const auto& a : asked) askedForCapture.push_back(a.window);
    auto call = std::make_shared<CurtainCall>(++curtainSerial, std::move(asked));
    currentCurtainCall().with([&call](std::shared_ptr<CurtainCall>& c) { c = call; });
    for (const auto& a : call->asked())
        if (!SendNotifyMessageW(a.window->window, curtainMessage(), 1, static_cast<LPARAM>(call->serial)) &&
            !IsWindow(a.window->window))
            call->answer(a.window->window, false, {});
    if (call->answeredAll) waitForAnswers(call->answeredAll.get());
    currentCurtainCall().with([](std::shared_ptr<CurtainCall>& c) { c.reset(); });
    const bool anyHidden = call->collect(out);
    BOOL composed = FALSE;
    if (anyHidden && SUCCEEDED(DwmIsCompositionEnabled(&composed)) && composed) DwmFlush();
}

// The windows come back as their threads get to it: the picture is taken,
// and nothing waits for them. A window's thread handles the messages sent to
// it in the order they came, so a later picture's hide finds it shown again.
void showAfterCapture() {
    for (const auto& w : askedForCapture) {
        w->showAsked = true;
        if (!SendNotifyMessageW(w->window, curtainMessage(), 0, 0)) w->showAsked = false;
    }
    askedForCapture.clear();
    capturing.unlock();
}

}  // namespace

bool excludeFromCapture(HWND window, const LayeredSurface* drawing, const bool* shown) {
    if (!window) return false;
    if (SetWindowDisplayAffinity(window, WDA_EXCLUDEFROMCAPTURE) != FALSE) return true;
    if (auto* known = static_cast<CurtainWindow*>(GetPropW(window, kCurtainProp))) {
        known->drawing = drawing;
        known->shown = shown;
        return false;
    }
    static std::once_flag curtain;
    std::call_once(curtain, [] { addCaptureCurtain({hideForCapture, showAfterCapture}); });
    auto c = std::make_shared<CurtainWindow>();
    c->window = window;
    c->drawing = drawing;
    c->shown = shown;
    c->own = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    if (!c->own || !SetPropW(window, kCurtainProp, c.get())) return false;
    curtainWindows().with([&c](std::vector<std::shared_ptr<CurtainWindow>>& all) { all.push_back(c); });
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(curtainProc));
    return false;
}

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

FrameClock::Woke FrameClock::wait(bool idleNow, DWORD busyBoundMs, DWORD idleBoundMs) {
    ++waits;
    DWORD ended;
    if (idleNow) {
        if (wake) {
            HANDLE event = wake.get();
            ended = MsgWaitForMultipleObjects(1, &event, FALSE, idleBoundMs, QS_ALLINPUT);
        } else {
            // No wake event to end it: a bounded wait, as there is no other way in.
            ended = MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(idleBoundMs, 1000), QS_ALLINPUT);
            if (ended == WAIT_OBJECT_0) ended = WAIT_OBJECT_0 + 1;
        }
    } else if (timer) {
        HANDLE frame = timer.get();
        ended = MsgWaitForMultipleObjects(1, &frame, FALSE, busyBoundMs, QS_ALLINPUT & ~QS_PAINT);
    } else {
        Sleep(static_cast<DWORD>(periodMs));
        ended = WAIT_OBJECT_0;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (ended == WAIT_OBJECT_0) return Woke::clock;
    if (ended == WAIT_OBJECT_0 + 1) return Woke::message;
    return Woke::bound;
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
    excludeFromCapture(window);  // or, before Windows 10 2004 and under Wine, taken off the screen for a picture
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
