#pragma once
// The quick processor and memory benchmark ("benchmark"): a single-core
// score, a multi-core score (millions of kernel iterations per second), the
// copy bandwidth of a 32 MiB buffer and a one-word rating of the multi score.
// Counter and threads come from the platform, so the whole run also works on
// the host build and under test clocks.
#include <cstdint>
#include <functional>
#include <string>

namespace tamsel {

struct BenchmarkResult {
    double single = 0;  // one thread, best of three
    double multi = 0;   // sum of one worker per logical processor, best of two
    double memGBs = 0;  // best copy bandwidth, 10^9 bytes per second
};

// A high-resolution counter read on the thread that is being timed.
struct BenchCounter {
    std::int64_t frequency = 0;  // counts per second
    std::function<std::int64_t()> now;
};

// Waits at most timeoutMs for a started thread, then lets go of it (a thread
// still running then is left to finish on its own).
using BenchThreadWait = std::function<void(std::uint32_t timeoutMs)>;
// Starts body on a thread of its own; an empty wait when it could not start.
using BenchThreadStart = std::function<BenchThreadWait(std::function<void()> body)>;

struct BenchPlatform {
    BenchCounter counter;
    std::int64_t logicalProcessors = 1;
    BenchThreadStart startThread;
};

constexpr std::uint32_t kBenchWorkerMs = 300;
constexpr std::uint32_t kBenchWorkerWaitMs = 5000;
constexpr std::size_t kBenchCopyBytes = 32u << 20;

// Single-thread score of a run of at least ms milliseconds; 0 when no time
// was measured.
double cpuBenchKernel(std::uint32_t ms, const BenchCounter& counter);
// Workers of the multi-core run: the logical processors, kept within 1..64.
int benchWorkerCount(std::int64_t logicalProcessors);
// Sum of the scores of one worker per logical processor, each running
// kBenchWorkerMs. A worker that could not start, or is still running when
// its wait ends, adds what it has written so far (0 if nothing).
double cpuBenchMulti(const BenchPlatform& platform);
// Best bandwidth of three passes of copying kBenchCopyBytes for 0.18 s each.
// Throws std::bad_alloc when the buffers cannot be had.
double memoryCopyGBs(const BenchCounter& counter);
BenchmarkResult runBenchmark(const BenchPlatform& platform);

// "excellent", "great", "good", "fair" or "modest", from the multi score.
const char* benchmarkRating(double multi);
// {"single":N,"multi":N,"memGBs":N.N,"rating":"word"}
std::string benchmarkReply(const BenchmarkResult& result);

// The page command: a full run on this machine and its reply.
std::string benchmark();

// The counter, processor count and threads of this machine (platform file).
BenchPlatform platformBenchmark();
// Threads of the standard library, for the host build and tests.
BenchThreadStart standardBenchThreads();

}  // namespace tamsel
