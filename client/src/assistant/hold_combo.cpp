/*
 * Turns polled key states into hold-to-talk events. A polling thread reads the keyboard through
 * the port held by holdKeyboardSeam and copies the combination's keys only when comboVersion
 * moves. Each poll goes to HoldMachine::poll, and the thread runs the watcher's callbacks in a
 * fixed order: pressed, cancelled, released, escape. holdComboStart either swaps the combination
 * of a running watcher or stores new callbacks and starts the thread.
 */
#include "assistant/hold_combo.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/log.h"

namespace tamsel {

// Only ASCII capitals are lowered, so "Ctrl+Shift" becomes "ctrl+shift" and matches. An unknown
// name falls through to the last pair rather than failing.
HoldCombo parseHoldCombo(std::string_view name) {
    std::string lower;
    for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (lower == "win+alt") return {{91, 18}, "Win + Alt"};
    if (lower == "ctrl+shift") return {{17, 16}, "Ctrl + Shift"};
    if (lower == "off") return {{}, ""};
    return {{91, 16}, "Win + Shift"};
}

// The Escape edge is worked out before any branch, so escWasDown follows every poll, including
// those spent waiting for a let-go.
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
        // Keys coming back within the release window continue the same press, with no second
        // pressed event and no new timer.
        if (releasing) {
            releasing = false;
        } else if (!wasDown && !pressed) {
            // The timer starts at the first down poll of a fresh hold. For example, down at 1000
            // and a poll at 1225 gives 225 >= 220, so the press fires.
            downSince = now;
        }
        if (!pressed && now - downSince >= kHoldPressMs) {
            pressed = true;
            ev.pressed = true;
        }
        // This check follows the press check, so one poll can report both pressed and cancelled.
        // The thread then handles pressed first.
        if (pressed && escDown) {
            ev.cancelled = true;
            pressed = false;
            releasing = false;
            waitingForLetGo = true;
            wasDown = true;
            return ev;  // this Escape is spent on the cancel
        }
    } else {
        // A hold let go before 220 ms is cancelled on its first up poll.
        if (wasDown && !pressed) ev.cancelled = true;
        if (wasDown && pressed && !releasing) {
            releasing = true;
            releaseSince = now;
        }
        // releasing carries the countdown once wasDown is false. For example, up at 2000 and a
        // poll at 2165 gives 165 >= 160, so the release fires.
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
    // With an empty list ("off"), the machine never sees a hold.
    if (keys.empty()) return false;
    for (std::int32_t k : keys)
        if (!isDown(k)) return false;
    return true;
}

void fillMissing(HoldKeyboardPort& installed, const HoldKeyboardPort& platform) {
    if (!installed.isDown) installed.isDown = platform.isDown;
    if (!installed.sendCtrlPair) installed.sendCtrlPair = platform.sendCtrlPair;
    if (!installed.nowMs) installed.nowMs = platform.nowMs;
    if (!installed.sleep) installed.sleep = platform.sleep;
}

Seam<HoldKeyboardPort>& holdKeyboardSeam() {
    // Built on first use from the platform's port.
    static Seam<HoldKeyboardPort> seam(platformHoldKeyboard());
    return seam;
}

namespace {

// A throwing callback is logged and the thread keeps polling.
void call(const std::function<void()>& f, const char* what) {
    if (!f) return;
    try {
        f();
    } catch (...) {
        logCaught("hold watcher", what);
    }
}

void holdComboThread(HoldComboWatcher& w, HoldKeyboardPort kb, std::stop_token stop) {
    // Without a sleep of the keyboard's own, the thread waits on this, which
    // its stop wakes.
    std::mutex pauseLock;
    std::condition_variable_any pause;
    if (!kb.sleep)
        kb.sleep = [&](std::stop_token token, std::uint32_t ms) {
            std::unique_lock<std::mutex> hold(pauseLock);
            // The predicate is never true, so this returns only at the timeout or at a stop.
            pause.wait_for(hold, token, std::chrono::milliseconds(ms), [] { return false; });
        };
    HoldMachine m;
    std::vector<std::int32_t> keys;
    std::uint64_t keysVersion = 0;
    bool haveKeys = false;
    while (!stop.stop_requested()) {
        std::uint64_t version = w.comboVersion.load();
        if (!haveKeys || version != keysVersion) {
            w.combo.with([&](const HoldCombo& c) {
                keys = c.keys;
                // The version is re-read under the lock, so the copied keys match the version that
                // is recorded.
                keysVersion = w.comboVersion.load();
            });
            haveKeys = true;
        }
        bool allDown = holdKeysAllDown(keys, kb.isDown);
        bool escDown = kb.isDown(kVkEscape);
        HoldEvents ev = m.poll(kb.nowMs(), allDown, escDown);
        if (ev.pressed) {
            // held is set before the callback runs, so the callback already sees it.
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
        kb.sleep(stop, kHoldPollMs);
    }
    w.held = false;
}

void replaceCombo(HoldComboWatcher& w, HoldCombo combo) {
    w.combo.with([&](HoldCombo& c) {
        c = std::move(combo);
        // The version is bumped inside the lock, so the poll can't copy the new keys under the old
        // number.
        w.comboVersion.fetch_add(1);
    });
}

}  // namespace

HoldComboWatcher::~HoldComboWatcher() { holdComboStop(*this); }

void holdComboStart(HoldComboWatcher& w, HoldCombo combo, HoldCallbacks callbacks) {
    // A running watcher keeps its callbacks and only takes the new keys.
    if (w.run.active() && !w.run.stopAsked()) {
        replaceCombo(w, std::move(combo));
        return;
    }
    w.run.stop();  // a watcher stopped from its own thread: wait for its end
    replaceCombo(w, std::move(combo));
    w.onPressed = std::move(callbacks.onPressed);
    w.onReleased = std::move(callbacks.onReleased);
    w.onCancelled = std::move(callbacks.onCancelled);
    w.onEscape = std::move(callbacks.onEscape);
    // The port is copied once per start, so a later seam change applies only at the next start.
    HoldKeyboardPort keyboard = holdKeyboardSeam().get();
    // startCount grows only when the thread really started.
    if (w.run.start(ThreadLane::Input, "hold watcher",
                    [&w, keyboard](std::stop_token stop) { holdComboThread(w, keyboard, stop); }))
        w.startCount.fetch_add(1);
}

void holdComboStop(HoldComboWatcher& w) { w.run.stop(); }

}  // namespace tamsel
