#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "assistant/hold_combo.h"
#include "base/clock.h"
#include "base/owned_threads.h"

namespace tamsel {

namespace {

// Marks the Ctrl pair the watcher sends itself, which its own hook skips.
constexpr ULONG_PTR kOwnInput = 0x546D436B;

// The feed of the hook installed on this thread: the hook's procedure runs on
// the thread that installed it, inside its message loop.
thread_local HoldKeyFeed* hookFeed = nullptr;

LRESULT CALLBACK keyboardHook(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && hookFeed) {
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        // Only a queueing: every key press of the system waits for this.
        if (key->dwExtraInfo != kOwnInput)
            hookFeed->push({static_cast<std::int32_t>(key->vkCode), (key->flags & LLKHF_UP) == 0});
    }
    return CallNextHookEx(nullptr, code, message, data);
}

struct HookThread {
    std::mutex lock;
    std::condition_variable changed;
    DWORD id = 0;
    bool ready = false;
    bool installed = false;
    bool done = false;
};

// The hook lives on a thread of its own that only runs its message loop, so
// that the watcher's callbacks never hold up the system's keyboard.
std::shared_ptr<void> installKeyboardHook(HoldKeyFeed& feed) {
    auto run = std::make_shared<HookThread>();
    const bool started = startOwnedThread(ThreadLane::Input, "keyboard hook", [run, &feed](std::stop_token stop) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue that the quit is posted to
        hookFeed = &feed;
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardHook, GetModuleHandleW(nullptr), 0);
        const DWORD self = GetCurrentThreadId();
        {
            std::lock_guard<std::mutex> hold(run->lock);
            run->id = self;
            run->installed = hook != nullptr;
            run->ready = true;
        }
        run->changed.notify_all();
        if (hook) {
            std::stop_callback quit(stop, [self] { PostThreadMessageW(self, WM_QUIT, 0, 0); });
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            UnhookWindowsHookEx(hook);
        }
        hookFeed = nullptr;
        {
            std::lock_guard<std::mutex> hold(run->lock);
            run->done = true;
        }
        run->changed.notify_all();
    });
    if (!started) return nullptr;
    std::unique_lock<std::mutex> hold(run->lock);
    run->changed.wait(hold, [&] { return run->ready; });
    if (!run->installed) {
        run->changed.wait(hold, [&] { return run->done; });
        return nullptr;
    }
    return std::shared_ptr<void>(run.get(), [run](void*) {
        PostThreadMessageW(run->id, WM_QUIT, 0, 0);
        std::unique_lock<std::mutex> wait(run->lock);
        run->changed.wait(wait, [&] { return run->done; });
    });
}

}  // namespace

HoldKeyboardPort platformHoldKeyboard() {
    HoldKeyboardPort k;
    k.hook = installKeyboardHook;
    k.isDown = [](std::int32_t vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; };
    k.sendCtrlPair = [] {
        INPUT in[2] = {};
        in[0].type = INPUT_KEYBOARD;
        in[0].ki.wVk = VK_CONTROL;
        in[0].ki.dwExtraInfo = kOwnInput;
        in[1].type = INPUT_KEYBOARD;
        in[1].ki.wVk = VK_CONTROL;
        in[1].ki.dwFlags = KEYEVENTF_KEYUP;
        in[1].ki.dwExtraInfo = kOwnInput;
        SendInput(2, in, sizeof(INPUT));
    };
    // The clock the feed's timed waits use: a timer wakes the thread when
    // the press or let-go is due by this clock too.
    k.nowMs = [] { return static_cast<std::uint64_t>(steadyMilliseconds()); };
    // Polling only: a plain Sleep, since under Wine a timed condition wait
    // costs this thread about twice as much at 64 polls a second, and a stop
    // waits at most one poll.
    k.sleep = [](std::stop_token, std::uint32_t ms) { Sleep(ms); };
    return k;
}

}  // namespace tamsel
