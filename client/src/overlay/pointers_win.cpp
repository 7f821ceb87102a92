// The reply pointers' thread: it owns the windows that draw a reply's
// pointers, and takes its work from a guarded queue that a posted message
// only announces.
#include <windows.h>

#include <atomic>
#include <deque>
#include <stop_token>
#include <utility>

#include "base/apartment.h"
#include "base/guarded.h"
#include "base/log.h"
#include "overlay/edge_glow.h"
#include "overlay/overlay_windows_win.h"

namespace tamsel {

namespace {

constexpr UINT kPointersWake = 0x8001;
constexpr UINT kPointersHide = 0x8002;

struct PointerRecord {
    ScreenRect region;
    std::vector<OverlayItem> items;
    std::uint32_t autoClearMs = 0;
};

// Process-wide; the thread reads it until it ends (at quit, joined before the
// process's statics go). Once that thread has ended a show does nothing: it
// is never started again.
struct PointerThread {
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};  // the thread has its queue and has not yet ended
    std::atomic<DWORD> threadId{0};
    ThreadStartGate gate;
    Guarded<std::deque<PointerRecord>> queue;
};

PointerThread& pointerThread() {
    static PointerThread t;
    return t;
}

void pointerThreadMain(std::stop_token stop) {
    PointerThread& t = pointerThread();
    const bool apartment = enterThreadApartment();
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
    const DWORD self = GetCurrentThreadId();
    t.threadId = self;
    // At quit the loop below ends on WM_QUIT.
    std::stop_callback quit(stop, [self] { PostThreadMessageW(self, WM_QUIT, 0, 0); });
    t.running = true;
    t.gate.report(true);
    AssistantOverlay overlay;
    while (!stop.stop_requested() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kPointersWake) {
            // The message only wakes the thread: anyone on the desktop can post
            // it, so its parameters are never read.
            std::deque<PointerRecord> work;
            t.queue.with([&](std::deque<PointerRecord>& q) { work.swap(q); });
            for (PointerRecord& r : work) {
                try {
                    showAssistantOverlay(overlay, r.region, std::move(r.items), r.autoClearMs);
                } catch (...) {
                    logCaught("pointer overlay", caughtExceptionText());
                }
            }
            continue;
        }
        if (msg.hwnd == nullptr && msg.message == kPointersHide) {
            hideAssistantOverlay(overlay);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // A show after this finds no thread running and does nothing.
    t.running = false;
    t.queue.with([](std::deque<PointerRecord>& q) { q.clear(); });
    destroyAssistantOverlay(overlay);
    leaveThreadApartment(apartment);
}

}  // namespace

void showPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs) {
    PointerThread& t = pointerThread();
    if (!t.started.exchange(true)) {
        if (!startOverlayThread("pointers", pointerThreadMain)) t.gate.report(false);
    }
    if (!t.running && t.gate.wait(kOverlayStartBound) != ThreadStartGate::Outcome::Started) return;
    if (!t.running) return;  // the thread has ended
    t.queue.with([&](std::deque<PointerRecord>& q) { q.push_back({region, std::move(items), autoClearMs}); });
    PostThreadMessageW(t.threadId, kPointersWake, 0, 0);
}

void hidePointers() {
    PointerThread& t = pointerThread();
    if (t.running) PostThreadMessageW(t.threadId, kPointersHide, 0, 0);
}

}  // namespace tamsel
