#include "assistant/hold_combo.h"

#include <chrono>
#include <utility>

#include "base/log.h"

namespace tamsel {

HoldCombo parseHoldCombo(std::string_view name) {
    std::string lower;
    for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (lower == "win+alt") return {{91, 18}, "Win + Alt"};
    if (lower == "ctrl+shift") return {{17, 16}, "Ctrl + Shift"};
    if (lower == "off") return {{}, ""};
    return {{91, 16}, "Win + Shift"};
}

HoldEvents HoldMachine::poll(std::uint64_t now, bool allDown, bool escDown) {
    HoldEvents ev;
    bool escEdge = escDown && !escWasDown;
    escWasDown = escDown;
    if (waitingForLetGo) {
        if (allDown) {
            ev.escape = escEdge;
            return ev;
        }
        // The let-go that ends the wait is not a second cancel.
        waitingForLetGo = false;
        wasDown = false;
        ev.escape = escEdge;
        return ev;
    }
    if (allDown) {
        if (releasing) {
            releasing = false;
        } else if (!wasDown && !pressed) {
            downSince = now;
        }
        if (!pressed && now - downSince >= kHoldPressMs) {
            pressed = true;
            ev.pressed = true;
        }
        if (pressed && escDown) {
            ev.cancelled = true;
            pressed = false;
            releasing = false;
            waitingForLetGo = true;
            wasDown = true;
            return ev;  // this Escape is spent on the cancel
        }
    } else {
        if (wasDown && !pressed) ev.cancelled = true;
        if (wasDown && pressed && !releasing) {
            releasing = true;
            releaseSince = now;
        }
        if (releasing && now - releaseSince >= kHoldReleaseMs) {
            if (pressed) ev.released = true;
            releasing = false;
            pressed = false;
        }
    }
    wasDown = allDown;
    ev.escape = escEdge;
    return ev;
}

bool holdKeysAllDown(const std::vector<std::int32_t>& keys, const std::function<bool(std::int32_t)>& isDown) {
    if (keys.empty()) return false;
    for (std::int32_t k : keys)
        if (!isDown(k)) return false;
    return true;
}

namespace {

std::mutex& keyboardLock() {
    static std::mutex m;
    return m;
}
HoldKeyboard& keyboardOverride() {
    static HoldKeyboard k;
    return k;
}

HoldKeyboard currentKeyboard() {
    HoldKeyboard k = platformHoldKeyboard();
    std::lock_guard<std::mutex> g(keyboardLock());
    const HoldKeyboard& o = keyboardOverride();
    if (o.isDown) k.isDown = o.isDown;
    if (o.sendCtrlPair) k.sendCtrlPair = o.sendCtrlPair;
    if (o.nowMs) k.nowMs = o.nowMs;
    if (o.sleep) k.sleep = o.sleep;
    if (!k.sleep)
        k.sleep = [](HoldComboWatcher& w, std::uint32_t ms) {
            std::unique_lock<std::mutex> g(w.wakeLock);
            w.wake.wait_for(g, std::chrono::milliseconds(ms), [&] { return !w.running.load(); });
        };
    return k;
}

void call(const std::function<void()>& f, const char* what) {
    if (!f) return;
    try {
        f();
    } catch (...) {
        logCaught("hold watcher", what);
    }
}

void holdComboThread(HoldComboWatcher& w, HoldKeyboard kb) {
    HoldMachine m;
    std::vector<std::int32_t> keys;
    std::uint64_t keysVersion = 0;
    bool haveKeys = false;
    while (w.running.load()) {
        std::uint64_t version = w.comboVersion.load();
        if (!haveKeys || version != keysVersion) {
            std::lock_guard<std::mutex> g(w.comboLock);
            keys = w.combo.keys;
            keysVersion = w.comboVersion.load();
            haveKeys = true;
        }
        bool allDown = holdKeysAllDown(keys, kb.isDown);
        bool escDown = kb.isDown(kVkEscape);
        HoldEvents ev = m.poll(kb.nowMs(), allDown, escDown);
        if (ev.pressed) {
            w.held = true;
            call(w.onPressed, "pressed");
        }
        if (ev.cancelled) {
            w.held = false;
            call(w.onCancelled, "cancelled");
        }
        if (ev.released) {
            w.held = false;
            kb.sendCtrlPair();
            call(w.onReleased, "released");
        }
        if (ev.escape) call(w.onEscape, "escape");
        w.wakeUps.fetch_add(1, std::memory_order_relaxed);
        kb.sleep(w, kHoldPollMs);
    }
    w.held = false;
}

}  // namespace

void setHoldKeyboard(HoldKeyboard keyboard) {
    std::lock_guard<std::mutex> g(keyboardLock());
    keyboardOverride() = std::move(keyboard);
}

void holdComboStart(HoldComboWatcher& w, HoldCombo combo, HoldCallbacks callbacks) {
    if (w.running.load()) {
        std::lock_guard<std::mutex> g(w.comboLock);
        w.combo = std::move(combo);
        w.comboVersion.fetch_add(1);
        return;
    }
    if (w.thread.joinable()) w.thread.join();  // a watcher stopped from its own thread
    {
        std::lock_guard<std::mutex> g(w.comboLock);
        w.combo = std::move(combo);
        w.comboVersion.fetch_add(1);
    }
    w.onPressed = std::move(callbacks.onPressed);
    w.onReleased = std::move(callbacks.onReleased);
    w.onCancelled = std::move(callbacks.onCancelled);
    w.onEscape = std::move(callbacks.onEscape);
    w.running = true;
    w.thread = std::thread(holdComboThread, std::ref(w), currentKeyboard());
}

void holdComboStop(HoldComboWatcher& w) {
    {
        std::lock_guard<std::mutex> g(w.wakeLock);
        w.running = false;
    }
    w.wake.notify_all();
    if (w.thread.joinable() && w.thread.get_id() != std::this_thread::get_id()) w.thread.join();
}

}  // namespace tamsel
