#pragma once
// The hold-to-talk gesture: a small machine turns the keys of a combination
// into pressed (every key held 220 ms), released (let go for 160 ms after a
// press) and cancelled (let go before the press, or Escape while pressed).
// Where the system delivers key events (a low-level keyboard hook) the
// watcher's thread sleeps until a key that counts moves, and wakes on a
// timer only while a press or a let-go is being timed; where it does not, the
// thread polls the keys every 15 ms.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/stoppable_run.h"
#include "base/guarded.h"
#include "base/seam.h"

namespace tamsel {

struct HoldCombo {
    std::vector<std::int32_t> keys;  // virtual-key codes, all must be down
    std::string label;               // empty for no combination
};

// "win+alt", "ctrl+shift", "off" (no keys), in any case; anything else is
// Win + Shift.
HoldCombo parseHoldCombo(std::string_view name);

inline constexpr std::uint64_t kHoldPressMs = 220;
inline constexpr std::uint64_t kHoldReleaseMs = 160;
inline constexpr std::uint32_t kHoldPollMs = 15;

// What one poll decided. A release comes after one Ctrl down/up pair, which
// keeps the lone Win or Alt that was let go from opening the Start menu or
// the window's menu bar.
struct HoldEvents {
    bool pressed = false;
    bool released = false;  // the Ctrl pair is sent first
    bool cancelled = false;
    // Escape went down (an edge: holding it counts once), unless it was
    // spent cancelling a press.
    bool escape = false;
};

struct HoldMachine {
    bool wasDown = false;
    bool pressed = false;
    bool releasing = false;
    // After an Escape cancel nothing counts until a key of the combination
    // is let go.
    bool waitingForLetGo = false;
    bool escWasDown = false;
    std::uint64_t downSince = 0;
    std::uint64_t releaseSince = 0;

    // One poll at `nowMs` (a monotonic millisecond count).
    HoldEvents poll(std::uint64_t nowMs, bool allDown, bool escDown);
};

// True when the list is not empty and every key reads as down.
bool holdKeysAllDown(const std::vector<std::int32_t>& keys, const std::function<bool(std::int32_t)>& isDown);

// One key going down or up, as the keyboard hook reports it: a key held down
// repeats its down.
struct HoldKeyEvent {
    std::int32_t vk = 0;
    bool down = false;
};

// The key that counts for a code: the left and right Shift, Ctrl and Alt are
// Shift, Ctrl and Alt, as the polled key state reads them; any other code is
// itself (the right Win key is not the left one).
std::int32_t holdKeyOf(std::int32_t vk);

// The keys held, as the events told them.
struct HoldKeyState {
    std::vector<std::int32_t> down;  // codes as reported
    void apply(const HoldKeyEvent& e);
    // Either side of Shift, Ctrl and Alt.
    bool isDown(std::int32_t vk) const;
};

// The machine fed by key events rather than polls. A step runs at each event
// and at each time waitMs asked for, never otherwise.
struct HoldDriver {
    HoldMachine machine;
    HoldKeyState keys;

    // Applies `e` (none: a timer or a change of the combination) at nowMs.
    // A key the state holds but `stillDown` reads as up lost its up event
    // (the system kept it, as a secure desktop does) and is let go; the
    // event's own key is left alone, since the system reads it only after
    // the hook has seen it. An empty `stillDown` trusts the events.
    HoldEvents step(std::uint64_t nowMs, const std::vector<std::int32_t>& combo, const HoldKeyEvent* e,
                    const std::function<bool(std::int32_t)>& stillDown = {});
    // How long the watcher may sleep before the next step must run; none:
    // until the next key event.
    std::optional<std::uint32_t> waitMs(std::uint64_t nowMs, const std::vector<std::int32_t>& combo) const;
};

// The events from the keyboard hook's thread to the watcher's. The hook only
// queues what counts (every key press of the system waits for the hook), and
// the watcher, which may run long callbacks, takes them here.
class HoldKeyFeed {
public:
    // The keys that count besides Escape; others are not queued.
    void watch(const std::vector<std::int32_t>& combo);
    bool counts(std::int32_t vk) const;
    // From the hook: queues `e` when its key counts; false when it did not.
    bool push(const HoldKeyEvent& e);
    // Wakes a wait with no event (the combination changed).
    void wake();
    // Waits for queued events, a wake or `stop`, at most `ms` when given, and
    // moves the queued events into `out`.
    void wait(std::stop_token stop, std::optional<std::uint32_t> ms, std::vector<HoldKeyEvent>& out);

private:
    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    std::vector<std::int32_t> watched_;
    std::vector<HoldKeyEvent> queued_;
    bool woken_ = false;
};

// The watcher that SmartMode owns: its thread, its combination (replaceable
// while it runs) and the callbacks, which run on the polling thread.
struct HoldComboWatcher {
    HoldComboWatcher() = default;
    HoldComboWatcher(const HoldComboWatcher&) = delete;
    HoldComboWatcher& operator=(const HoldComboWatcher&) = delete;
    ~HoldComboWatcher();

    // Its thread was started and not yet waited for by a stop.
    bool watching() const { return run.active(); }
    // Counts the starts of its thread: the same number, the same thread.
    std::uint64_t starts() const { return startCount.load(); }

    StoppableRun run;
    std::atomic<std::uint64_t> startCount{0};
    std::atomic<bool> held{false};
    Guarded<HoldCombo> combo;
    // Moves with every change of the combination: the poll copies the keys
    // only then, so a poll takes no lock and allocates nothing.
    std::atomic<std::uint64_t> comboVersion{0};
    std::function<void()> onPressed, onReleased, onCancelled;
    // Escape is watched by the same poll, so an armed idle assistant wakes
    // for one thing only.
    std::function<void()> onEscape;
    // Counts the thread's waits; the idle-cost benchmark reads it.
    std::atomic<std::uint64_t> wakeUps{0};
    // The running thread hears key events from a hook rather than polling.
    std::atomic<bool> hooked{false};
    HoldKeyFeed feed;
};

struct HoldCallbacks {
    std::function<void()> onPressed, onReleased, onCancelled, onEscape;
};

// Starts the thread (in the owner's input lane), or on a running watcher
// replaces only the combination.
void holdComboStart(HoldComboWatcher& w, HoldCombo combo, HoldCallbacks callbacks);
// Stops the thread and waits for its end; a no-op when not running. From one
// of the callbacks it only asks, and the next start or stop waits.
void holdComboStop(HoldComboWatcher& w);

// What the watcher's thread reads and does. The platform's hooks the keyboard,
// reads it and sends the Ctrl pair with SendInput; tests install fakes (an
// empty part is the platform's, except that a fake which reads keys and has
// no hook of its own polls).
struct HoldKeyboardPort {
    // Installs a keyboard hook that pushes the key events into the feed until
    // what it answers is released; null when none could be installed (the
    // watcher then polls).
    std::function<std::shared_ptr<void>(HoldKeyFeed& feed)> hook;
    std::function<bool(std::int32_t vk)> isDown;
    std::function<void()> sendCtrlPair;
    std::function<std::uint64_t()> nowMs;
    // Waits up to ms unless `stop` turns stopped first; the thread's only
    // wait. Empty: a wait on the thread's own wake-up, which a stop cuts short.
    std::function<void(std::stop_token stop, std::uint32_t ms)> sleep;
};
void fillMissing(HoldKeyboardPort& installed, const HoldKeyboardPort& platform);
HoldKeyboardPort platformHoldKeyboard();
Seam<HoldKeyboardPort>& holdKeyboardSeam();

inline constexpr std::int32_t kVkEscape = 27;

}  // namespace tamsel
