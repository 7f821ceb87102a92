/*
 * Builds this machine's benchmark platform from the standard library's steady clock, processor
 * count and threads.
 */
#include <chrono>
#include <thread>

#include "sysinfo/benchmark.h"

namespace tamsel {

BenchPlatform platformBenchmark() {
    using Clock = std::chrono::steady_clock;
    BenchPlatform p;
    p.counter.frequency = Clock::period::den / Clock::period::num;
    p.counter.now = [] { return static_cast<std::int64_t>(Clock::now().time_since_epoch().count()); };
    // hardware_concurrency may report 0 when unknown; benchWorkerCount then still runs one worker.
    p.logicalProcessors = std::thread::hardware_concurrency();
    p.startThread = standardBenchThreads();
    return p;
}

}  // namespace tamsel
