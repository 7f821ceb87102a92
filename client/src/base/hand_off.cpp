#include "base/hand_off.h"

#include <thread>

namespace tamsel {

namespace {
inline void spinHint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

bool HandOffCondition::spinUntilWoken(unsigned seen, std::chrono::steady_clock::time_point until) const {
    for (;;) {
        // A short run of looks with the processor's spin hint, then the
        // rest of the time slice is offered to whatever else is ready, so a
        // spinning thread never keeps the one it waits for off a core.
        for (int i = 0; i < 64; ++i) {
            if (wakes_.load(std::memory_order_acquire) != seen) return true;
            spinHint();
        }
        if (std::chrono::steady_clock::now() >= until) return wakes_.load(std::memory_order_acquire) != seen;
        std::this_thread::yield();
    }
}

void HandOffCondition::relock(std::unique_lock<HandOffMutex>& lock) {
    for (int i = 0; i < 256; ++i) {
        if (lock.try_lock()) return;
        spinHint();
    }
    lock.lock();
}

}  // namespace tamsel
