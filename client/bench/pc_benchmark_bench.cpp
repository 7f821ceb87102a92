// The PC benchmark's whole runs on this machine: how far its workers scale
// (the multi score against the single one times the workers; workers that
// shared their state would stall each other far below 1) and how well
// repeated runs agree (the highest multi score over the lowest). The machine
// is shared with other work, so each thread is timed on its own processor
// time: that leaves the kernel's own speed, and what its threads do to each
// other, as what is measured. The figures are printed; nothing is judged.
#include <time.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "load_average.h"

#include "sysinfo/benchmark.h"

namespace {

using namespace tamsel;

using bench::loadAverage;

BenchPlatform threadTimePlatform() {
    BenchPlatform p;
    p.counter.frequency = 1000000000;
    p.counter.now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    p.logicalProcessors = std::thread::hardware_concurrency();
    p.startThread = standardBenchThreads();
    return p;
}

void BM_WholeRun(benchmark::State& state) {
    const BenchPlatform p = threadTimePlatform();
    const int workers = benchWorkerCount(p.logicalProcessors);
    double lowest = 0, highest = 0, single = 0, multi = 0, memory = 0, scaling = 0;
    int runs = 0;
    for (auto _ : state) {
        const BenchmarkResult r = runBenchmark(p);
        lowest = runs == 0 ? r.multi : std::min(lowest, r.multi);
        highest = std::max(highest, r.multi);
        single += r.single;
        multi += r.multi;
        memory += r.memGBs;
        if (r.single > 0) scaling += r.multi / (r.single * workers);
        ++runs;
    }
    state.counters["workers"] = workers;
    state.counters["single"] = single / runs;
    state.counters["multi"] = multi / runs;
    state.counters["memGBs"] = memory / runs;
    state.counters["scaling"] = scaling / runs;
    state.counters["spread"] = lowest > 0 ? highest / lowest : 0;
    state.SetLabel(loadAverage());
}
BENCHMARK(BM_WholeRun)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
