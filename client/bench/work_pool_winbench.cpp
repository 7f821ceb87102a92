// What the work pool itself costs a split job under Wine or Windows, where a
// wake-up may leave the process: a job of PARTS parts of about PART_US
// microseconds of arithmetic each, run on one thread and on THREADS in turn,
// CALLS times each. scripts/bench-work-pool.sh runs it.
//
//   work_pool_winbench.exe [calls] [parts] [part us] [threads]
//
// A split search at the size where the pool is first woken is about 8 parts
// of 100 microseconds; its gain is the one-thread time less the pool's.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/work_pool.h"
#include "load_average_win.h"

namespace {

using Clock = std::chrono::steady_clock;

double usSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

volatile unsigned sink = 0;

// Arithmetic, not a clock: a part that loses its processor takes longer.
void work(unsigned long loops) {
    unsigned x = sink;
    for (unsigned long i = 0; i < loops; ++i) x = x * 1664525u + 1013904223u;
    sink = x;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int calls = argc > 1 ? _wtoi(argv[1]) : 2000;
    const std::size_t parts = argc > 2 ? static_cast<std::size_t>(_wtoi(argv[2])) : 8;
    const double partUs = argc > 3 ? _wtof(argv[3]) : 100;
    const unsigned threads = argc > 4 ? static_cast<unsigned>(_wtoi(argv[4])) : 8;
    if (calls < 1 || parts < 1 || partUs <= 0 || threads < 1) {
        std::fprintf(stderr, "usage: work_pool_winbench.exe [calls] [parts] [part us] [threads]\n");
        return 2;
    }

    // Loops for one part: the best of a few tries, so a slow try does not
    // inflate it.
    unsigned long loops = 100000;
    double best = 1e18;
    for (int i = 0; i < 20; ++i) {
        auto s = Clock::now();
        work(loops);
        best = std::min(best, usSince(s));
    }
    loops = static_cast<unsigned long>(static_cast<double>(loops) * partUs / best);

    // The pool's workers are started by the first job, outside the figures.
    tamsel::runParts(parts, threads, [&](std::size_t) { work(loops); });

    std::vector<double> one, many;
    for (int i = 0; i < 2 * calls; ++i) {
        // Turns alternate, so a change of load falls on both.
        const bool pooled = i % 2 == 1;
        auto s = Clock::now();
        tamsel::runParts(parts, pooled ? threads : 1, [&](std::size_t) { work(loops); });
        (pooled ? many : one).push_back(usSince(s));
    }
    const double ideal = percentile(one, 0.5) / static_cast<double>(std::min<std::size_t>(parts, threads));
    std::printf("job: %zu parts of %.0f us, %d calls each; pool workers %zu; load %s\n", parts, partUs, calls,
                tamsel::poolWorkers(), tamsel::bench::loadAverage().c_str());
    std::printf("1 thread    p50 %8.1f us  p95 %8.1f us  max %8.1f us\n", percentile(one, 0.5), percentile(one, 0.95),
                *std::max_element(one.begin(), one.end()));
    std::printf("%u threads   p50 %8.1f us  p95 %8.1f us  max %8.1f us  (work / threads: %.1f us)\n", threads,
                percentile(many, 0.5), percentile(many, 0.95), *std::max_element(many.begin(), many.end()), ideal);
    return 0;
}
