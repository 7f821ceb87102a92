// The annotation overlay's thread: it owns the window that draws a reply's
// pointers, and takes its work from a locked queue that a posted message only
// announces.
#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "assistant/voice_seams.h"
#include "assistant/voice_task.h"
#include "base/log.h"
#include "overlay/annotations.h"
#include "overlay/edge_glow.h"
#include "overlay/overlay_win.h"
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

// Never destroyed: the thread is detached and lives until the process ends.
struct PointerThread {
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};
    std::atomic<DWORD> threadId{0};
    ThreadStartGate gate;
    std::mutex lock;
    std::deque<PointerRecord> queue;
};

PointerThread& pointerThread() {
    static PointerThread* t = new PointerThread;
    return *t;
}

void pointerThreadMain() {
    PointerThread& t = pointerThread();
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    t.threadId = GetCurrentThreadId();
    t.running = true;
    t.gate.report(true);
    AssistantOverlay overlay;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kPointersWake) {
            // The message only wakes the thread: anyone on the desktop can post
            // it, so its parameters are never read.
            std::deque<PointerRecord> work;
            {
                std::lock_guard<std::mutex> hold(t.lock);
                work.swap(t.queue);
            }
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
    hideAssistantOverlay(overlay);
    if (overlay.window) DestroyWindow(overlay.window);
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

void platformPostPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs) {
    PointerThread& t = pointerThread();
    if (!t.started.exchange(true)) {
        if (!startOverlayThread(&pointerThreadMain)) t.gate.report(false);
    }
    if (!t.running && t.gate.wait(kOverlayStartBound) != ThreadStartGate::Outcome::Started) return;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        t.queue.push_back({region, std::move(items), autoClearMs});
    }
    PostThreadMessageW(t.threadId, kPointersWake, 0, 0);
}

void platformHidePointers() {
    PointerThread& t = pointerThread();
    if (t.running) PostThreadMessageW(t.threadId, kPointersHide, 0, 0);
}

ScreenPoint pointerPosition() {
    POINT p{};
    if (!GetCursorPos(&p)) return {};
    return {p.x, p.y};
}

}  // namespace tamsel
