/*
 * Supplies Unix seconds from the wall clock, which a test clock stored under a mutex can replace,
 * and monotonic milliseconds that no replacement touches.
 */
#include "base/clock.h"

#include <chrono>
#include <mutex>

namespace tamsel {
namespace {

struct ClockSlot {
    std::mutex mutex;
    std::function<std::int64_t()> clock;
};

ClockSlot& clockSlot() {
    static ClockSlot s;
    return s;
}

}  // namespace

std::int64_t nowUnixSeconds() {
    std::function<std::int64_t()> clock;
    {
        // The clock is copied under the lock and called outside it, so a concurrent setClock never
        // races the call.
        std::lock_guard lock(clockSlot().mutex);
        clock = clockSlot().clock;
    }
    // An empty function falls through to the system clock.
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setClock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(clockSlot().mutex);
    clockSlot().clock = std::move(clock);
}

}  // namespace tamsel
