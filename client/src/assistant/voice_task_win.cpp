// The annotation overlay's thread: it owns the window that draws a reply's
// pointers, and takes its work from a locked queue that a posted message only
// announces.
#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <stop_token>

#include "assistant/voice_seams.h"
#include "assistant/voice_task.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/owned_threads.h"
#include "overlay/annotations.h"
#include "overlay/edge_glow.h"
#include "overlay/overlay_win.h"
#include "overlay/overlay_windows_win.h"

namespace tamsel {

namespace {

// Thread messages, told apart from window messages by their null hwnd: the wake only announces
// queued records, the hide clears the overlay.
constexpr UINT kPointersWake = 0x8001;
constexpr UINT kPointersHide = 0x8002;

struct PointerRecord {
    ScreenRect region;
    std::vector<OverlayItem> items;
    std::uint32_t autoClearMs = 0;
};

// An owned thread of the Overlays lane: its stop posts WM_QUIT to it.
struct PointerThread {
    // started decides which caller launches the thread; running holds from the moment the queue
    // can take posts until the loop ends; threadId is where posts go.
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};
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
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MSG msg;
    // This call makes the system create the thread's message queue, so a post sent once the gate
    // reports started is not lost.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    t.threadId = self;
    // WM_QUIT makes GetMessageW return 0, which ends the loop below.
    std::stop_callback quit(stop, [self] { PostThreadMessageW(self, WM_QUIT, 0, 0); });
    t.running = true;
    t.gate.report(true);
    AssistantOverlay overlay;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kPointersWake) {
            // The message only wakes the thread: anyone on the desktop can post
            // it, so its parameters are never read.
            std::deque<PointerRecord> work;
            // The swap takes every record under the lock at once, so drawing runs unlocked; one
            // wake may drain several posts, and later wakes then find the queue empty.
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
    // The overlay's window is destroyed here, on the thread that made it, and COM is uninitialized
    // only when its init succeeded.
    t.running = false;
    hideAssistantOverlay(overlay);
    if (overlay.window) DestroyWindow(overlay.window);
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

void platformPostPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs) {
    PointerThread& t = pointerThread();
    // The exchange lets only the first caller start the thread; a failed start reports false so
    // waiters return at once instead of waiting out the bound.
    if (!t.started.exchange(true)) {
        if (!startOwnedThread(ThreadLane::Overlays, "pointers", pointerThreadMain)) t.gate.report(false);
    }
    // While the thread is not yet running the caller waits up to kOverlayStartBound; on any
    // outcome but Started these pointers are dropped.
    if (!t.running && t.gate.wait(kOverlayStartBound) != ThreadStartGate::Outcome::Started) return;
    t.queue.with([&](std::deque<PointerRecord>& q) { q.push_back({region, std::move(items), autoClearMs}); });
    PostThreadMessageW(t.threadId, kPointersWake, 0, 0);
}

void platformHidePointers() {
    PointerThread& t = pointerThread();
    // Before the thread runs there is no overlay to hide, so nothing is posted.
    if (t.running) PostThreadMessageW(t.threadId, kPointersHide, 0, 0);
}

ScreenPoint pointerPosition() {
    POINT p{};
    // A failed cursor read yields the default point.
    if (!GetCursorPos(&p)) return {};
    return {p.x, p.y};
}

}  // namespace tamsel
