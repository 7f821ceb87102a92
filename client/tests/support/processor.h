#pragma once
// Keeps the calling thread, and the threads it starts, on one processor for
// a scope, so that a woken thread takes over from the one that woke it: how
// tests make an interleaving likely that timing alone would almost never
// produce. Does nothing where the system gives no such control.
#if defined(__linux__)
#include <sched.h>
#endif

namespace tamsel::test {

#if defined(__linux__)
constexpr bool kPinsToOneProcessor = true;
#else
constexpr bool kPinsToOneProcessor = false;
#endif

class ScopedSingleProcessor {
public:
    ScopedSingleProcessor() {
#if defined(__linux__)
        saved_ = sched_getaffinity(0, sizeof(previous_), &previous_) == 0;
        if (!saved_) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &previous_)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
            break;
        }
#endif
    }
    ~ScopedSingleProcessor() {
#if defined(__linux__)
        if (saved_) sched_setaffinity(0, sizeof(previous_), &previous_);
#endif
    }
    ScopedSingleProcessor(const ScopedSingleProcessor&) = delete;
    ScopedSingleProcessor& operator=(const ScopedSingleProcessor&) = delete;

private:
#if defined(__linux__)
    cpu_set_t previous_{};
    bool saved_ = false;
#endif
};

}  // namespace tamsel::test
