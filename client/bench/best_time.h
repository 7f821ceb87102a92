#pragma once

#include <algorithm>
#include <chrono>
#include <limits>

// The best of `reps` runs, in milliseconds: the run least disturbed by the rest of the machine.
template <typename F>
double bestMs(int reps, F&& f) {
    using Clock = std::chrono::steady_clock;
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < reps; ++i) {
        auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}
