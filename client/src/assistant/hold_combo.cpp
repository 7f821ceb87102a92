#include "assistant/hold_combo.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

std::int32_t holdKeyOf(std::int32_t vk) {
    switch (vk) {
        case 160:
        case 161: return 16;  // left and right Shift
        case 162:
        case 163: return 17;  // left and right Ctrl
        case 164:
        case 165: return 18;  // left and right Alt
        default: return vk;
    }
}

void HoldKeyState::apply(const HoldKeyEvent& e) {
    auto at = std::find(down.begin(), down.end(), e.vk);
    if (e.down && at == down.end()) down.push_back(e.vk);
    if (!e.down && at != down.end()) down.erase(at);
}

bool HoldKeyState::isDown(std::int32_t vk) const {
    for (std::int32_t d : down)
        if (d == vk || holdKeyOf(d) == vk) return true;
    return false;
}

HoldEvents HoldDriver::step(std::uint64_t nowMs, const std::vector<std::int32_t>& combo, const HoldKeyEvent* e,
                            const std::function<bool(std::int32_t)>& stillDown) {
    if (e) {
        keys.apply(*e);
        if (stillDown)
            std::erase_if(keys.down, [&](std::int32_t d) { return d != e->vk && !stillDown(holdKeyOf(d)); });
    }
    auto held = [this](std::int32_t vk) { return keys.isDown(vk); };
    return machine.poll(nowMs, holdKeysAllDown(combo, held), keys.isDown(kVkEscape));
}

std::optional<std::uint32_t> HoldDriver::waitMs(std::uint64_t nowMs, const std::vector<std::int32_t>& combo) const {
    if (machine.waitingForLetGo) return std::nullopt;  // only a let-go ends it
    auto left = [nowMs](std::uint64_t since, std::uint64_t span) {
        std::uint64_t gone = nowMs - since;
        return static_cast<std::uint32_t>(gone >= span ? 0 : span - gone);
    };
    auto held = [this](std::int32_t vk) { return keys.isDown(vk); };
    const bool allDown = holdKeysAllDown(combo, held);
    if (allDown && !machine.pressed) return left(machine.downSince, kHoldPressMs);
    if (!allDown && machine.releasing) return left(machine.releaseSince, kHoldReleaseMs);
    return std::nullopt;
}

void HoldKeyFeed::watch(const std::vector<std::int32_t>& combo) {
    std::lock_guard<std::mutex> hold(lock_);
    watched_ = combo;
}

bool HoldKeyFeed::counts(std::int32_t vk) const {
    const std::int32_t key = holdKeyOf(vk);
    if (key == kVkEscape) return true;
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(watched_.begin(), watched_.end(), key) != watched_.end();
}

bool HoldKeyFeed::push(const HoldKeyEvent& e) {
    if (!counts(e.vk)) return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        queued_.push_back(e);
    }
    changed_.notify_all();
    return true;
}

void HoldKeyFeed::wake() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        woken_ = true;
    }
    changed_.notify_all();
}

void HoldKeyFeed::wait(std::stop_token stop, std::optional<std::uint32_t> ms, std::vector<HoldKeyEvent>& out) {
    std::unique_lock<std::mutex> hold(lock_);
    auto ready = [this] { return woken_ || !queued_.empty(); };
    if (ms)
        changed_.wait_for(hold, stop, std::chrono::milliseconds(*ms), ready);
    else
        changed_.wait(hold, stop, ready);
    woken_ = false;
    out.insert(out.end(), queued_.begin(), queued_.end());
    queued_.clear();
}

void fillMissing(HoldKeyboardPort& installed, const HoldKeyboardPort& platform) {
    // A fake keyboard that is read and not hooked is polled.
    if (!installed.hook && !installed.isDown) installed.hook = platform.hook;
    if (!installed.isDown) installed.isDown = platform.isDown;
    if (!installed.sendCtrlPair) installed.sendCtrlPair = platform.sendCtrlPair;
    if (!installed.nowMs) installed.nowMs = platform.nowMs;
    if (!installed.sleep) installed.sleep = platform.sleep;
}

Seam<HoldKeyboardPort>& holdKeyboardSeam() {
    static Seam<HoldKeyboardPort> seam(platformHoldKeyboard());
    return seam;
}

namespace {

void call(const std::function<void()>& f, const char* what) {
    if (!f) return;
    try {
        f();
    } catch (...) {
        logCaught("hold watcher", what);
    }
}

// The combination's keys as the thread uses them: copied again only when the
// combination changed, so a step takes no lock and allocates nothing.
struct ComboKeys {
    std::vector<std::int32_t> keys;
    std::uint64_t version = 0;
    bool have = false;

    // True when the keys changed.
    bool refresh(HoldComboWatcher& w) {
        std::uint64_t now = w.comboVersion.load();
        if (have && now == version) return false;
        w.combo.with([&](const HoldCombo& c) {
            keys = c.keys;
            version = w.comboVersion.load();
        });
        have = true;
        return true;
    }
};

void dispatch(HoldComboWatcher& w, const HoldKeyboardPort& kb, const HoldEvents& ev) {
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
}

void pollKeys(HoldComboWatcher& w, HoldKeyboardPort& kb, std::stop_token stop) {
    // Without a sleep of the keyboard's own, the thread waits on this, which
    // its stop wakes.
    std::mutex pauseLock;
    std::condition_variable_any pause;
    if (!kb.sleep)
        kb.sleep = [&](std::stop_token token, std::uint32_t ms) {
            std::unique_lock<std::mutex> hold(pauseLock);
            pause.wait_for(hold, token, std::chrono::milliseconds(ms), [] { return false; });
        };
    HoldMachine m;
    ComboKeys combo;
    while (!stop.stop_requested()) {
        combo.refresh(w);
        bool allDown = holdKeysAllDown(combo.keys, kb.isDown);
        bool escDown = kb.isDown(kVkEscape);
        dispatch(w, kb, m.poll(kb.nowMs(), allDown, escDown));
        w.wakeUps.fetch_add(1, std::memory_order_relaxed);
        kb.sleep(stop, kHoldPollMs);
    }
}

// Sleeps until a key that counts moves, the combination changes or the press
// or let-go being timed is due.
void hearKeys(HoldComboWatcher& w, const HoldKeyboardPort& kb, std::stop_token stop) {
    HoldDriver driver;
    ComboKeys combo;
    std::vector<HoldKeyEvent> events;
    // Keys already held when the hook came are read once: no event will tell
    // them. One that moves from now on comes as an event as well.
    combo.refresh(w);
    w.feed.watch(combo.keys);
    for (std::int32_t vk : combo.keys)
        if (kb.isDown(vk)) driver.keys.down.push_back(vk);
    if (kb.isDown(kVkEscape)) driver.keys.down.push_back(kVkEscape);
    dispatch(w, kb, driver.step(kb.nowMs(), combo.keys, nullptr));
    std::optional<std::uint32_t> wait = driver.waitMs(kb.nowMs(), combo.keys);
    while (!stop.stop_requested()) {
        w.feed.wait(stop, wait, events);
        if (stop.stop_requested()) break;
        w.wakeUps.fetch_add(1, std::memory_order_relaxed);
        if (combo.refresh(w)) w.feed.watch(combo.keys);
        if (events.empty()) dispatch(w, kb, driver.step(kb.nowMs(), combo.keys, nullptr));
        for (const HoldKeyEvent& e : events) dispatch(w, kb, driver.step(kb.nowMs(), combo.keys, &e, kb.isDown));
        events.clear();
        wait = driver.waitMs(kb.nowMs(), combo.keys);
    }
}

void holdComboThread(HoldComboWatcher& w, HoldKeyboardPort kb, std::stop_token stop) {
    ComboKeys first;
    first.refresh(w);
    w.feed.watch(first.keys);  // before the hook, so that its first events count
    std::shared_ptr<void> hook;
    if (kb.hook) {
        try {
            hook = kb.hook(w.feed);
        } catch (...) {
            logCaught("hold watcher", "the keyboard hook");
        }
    }
    w.hooked = hook != nullptr;
    if (hook)
        hearKeys(w, kb, stop);
    else
        pollKeys(w, kb, stop);
    hook.reset();
    w.hooked = false;
    w.held = false;
}

void replaceCombo(HoldComboWatcher& w, HoldCombo combo) {
    w.combo.with([&](HoldCombo& c) {
        c = std::move(combo);
        w.comboVersion.fetch_add(1);
    });
    w.feed.wake();
}

}  // namespace

HoldComboWatcher::~HoldComboWatcher() { holdComboStop(*this); }

void holdComboStart(HoldComboWatcher& w, HoldCombo combo, HoldCallbacks callbacks) {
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
    HoldKeyboardPort keyboard = holdKeyboardSeam().get();
    if (w.run.start(ThreadLane::Input, "hold watcher",
                    [&w, keyboard](std::stop_token stop) { holdComboThread(w, keyboard, stop); }))
        w.startCount.fetch_add(1);
}

void holdComboStop(HoldComboWatcher& w) { w.run.stop(); }

}  // namespace tamsel
