#pragma once
// The hold-to-talk gesture without a keyboard hook: a thread polls the keys of
// a combination every 15 ms and a small machine turns what it sees into
// pressed (every key held 220 ms), released (let go for 160 ms after a press)
// and cancelled (let go before the press, or Escape while pressed).
#include <atomic>
#include <cstdint>
#include <functional>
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

// What the polling thread reads and does. The platform's reads the keyboard
// and sends the Ctrl pair with SendInput; tests install fakes (an empty part
// is the platform's).
struct HoldKeyboardPort {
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
