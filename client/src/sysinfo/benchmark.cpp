#include "sysinfo/benchmark.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/text.h"

namespace tamsel {
namespace {

constexpr int kKernelBatch = 100000;
constexpr int kMaxWorkers = 64;
constexpr double kCopyPassSeconds = 0.18;

double secondsBetween(std::int64_t start, std::int64_t end, std::int64_t frequency) {
    return static_cast<double>(end - start) / static_cast<double>(frequency);
}

// A worker's result: shared between the run and the worker, so a worker that
// outlives its wait still writes into live memory.
struct WorkerSlot {
    std::atomic<double> score{0.0};
};

struct ThreadDone {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

}  // namespace

double cpuBenchKernel(std::uint32_t ms, const BenchCounter& counter) {
    if (counter.frequency <= 0 || !counter.now) return 0;
    const std::int64_t start = counter.now();
    // Kept in memory so that the chain can be neither folded nor vectorised;
    // local to this run, so workers on other threads never share it.
    volatile std::uint64_t state = 1;
    std::uint64_t iterations = 0;
    do {
        for (int i = 0; i < kKernelBatch; ++i) {
            state = state * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
            state = state ^ (state >> 13);
        }
        iterations += kKernelBatch;
    } while (secondsBetween(start, counter.now(), counter.frequency) * 1000.0 < ms);
    const double seconds = secondsBetween(start, counter.now(), counter.frequency);
    if (!(seconds > 0)) return 0;
    return static_cast<double>(iterations) / seconds / 1e6;
}

int benchWorkerCount(std::int64_t logicalProcessors) {
    return static_cast<int>(std::clamp<std::int64_t>(logicalProcessors, 1, kMaxWorkers));
}

double cpuBenchMulti(const BenchPlatform& platform) {
    const int n = benchWorkerCount(platform.logicalProcessors);
    std::vector<std::shared_ptr<WorkerSlot>> slots;
    std::vector<BenchThreadWait> waits;
    slots.reserve(n);
    waits.reserve(n);
    for (int i = 0; i < n; ++i) {
        slots.push_back(std::make_shared<WorkerSlot>());
        BenchThreadWait wait;
        if (platform.startThread) {
            // The worker holds its own copies of everything it touches.
            wait = platform.startThread([slot = slots.back(), counter = platform.counter] {
                slot->score.store(cpuBenchKernel(kBenchWorkerMs, counter));
            });
        }
        waits.push_back(std::move(wait));
    }
    for (BenchThreadWait& wait : waits) {
        if (wait) wait(kBenchWorkerWaitMs);
    }
    double sum = 0;
    for (const auto& slot : slots) sum += slot->score.load();
    return sum;
}

double memoryCopyGBs(const BenchCounter& counter) {
    auto from = std::make_unique<unsigned char[]>(kBenchCopyBytes);
    auto to = std::make_unique<unsigned char[]>(kBenchCopyBytes);
    std::memset(from.get(), 1, kBenchCopyBytes);
    std::memset(to.get(), 0, kBenchCopyBytes);
    if (counter.frequency <= 0 || !counter.now) return 0;
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const std::int64_t start = counter.now();
        std::uint64_t copies = 0;
        while (secondsBetween(start, counter.now(), counter.frequency) < kCopyPassSeconds) {
            std::memcpy(to.get(), from.get(), kBenchCopyBytes);
            // The copy's result is never read: tell the optimiser it is.
            asm volatile("" : : "r"(to.get()) : "memory");
            ++copies;
        }
        const double seconds = secondsBetween(start, counter.now(), counter.frequency);
        const double gbs = seconds > 0 ? static_cast<double>(copies) * kBenchCopyBytes / seconds / 1e9 : 0;
        best = std::max(best, gbs);
    }
    return best;
}

BenchmarkResult runBenchmark(const BenchPlatform& platform) {
    BenchmarkResult r;
    cpuBenchKernel(120, platform.counter);  // warm-up: clocks up, caches filled
    for (int i = 0; i < 3; ++i) r.single = std::max(r.single, cpuBenchKernel(260, platform.counter));
    for (int i = 0; i < 2; ++i) r.multi = std::max(r.multi, cpuBenchMulti(platform));
    r.memGBs = memoryCopyGBs(platform.counter);
    return r;
}

const char* benchmarkRating(double multi) {
    if (multi > 4000) return "excellent";
    if (multi > 2000) return "great";
    if (multi > 900) return "good";
    if (multi > 350) return "fair";
    return "modest";
}

std::string benchmarkReply(const BenchmarkResult& r) {
    // Scores as whole numbers and the copy rate to a tenth, rounded as the
    // page has always been shown them (to nearest, ties to even).
    // A reading that is not a number shows as 0.
    auto whole = [](double v) {
        return std::isfinite(v) ? static_cast<std::int64_t>(std::nearbyint(std::clamp(v, -9e18, 9e18))) : 0;
    };
    char tenths[64];
    std::snprintf(tenths, sizeof tenths, "%.1f", std::isfinite(r.memGBs) ? r.memGBs : 0.0);
    return dumpOrdered({{"single", whole(r.single)},
                        {"multi", whole(r.multi)},
                        {"memGBs", std::strtod(tenths, nullptr)},
                        {"rating", benchmarkRating(r.multi)}});
}

std::string benchmark() { return benchmarkReply(runBenchmark(platformBenchmark())); }

BenchThreadStart standardBenchThreads() {
    return [](std::function<void()> body) -> BenchThreadWait {
        auto done = std::make_shared<ThreadDone>();
        std::thread thread;
        try {
            thread = std::thread([done, body = std::move(body)] {
                try {
                    body();
                } catch (...) {
                    logCaught("benchmark", "a timing thread's work threw; its part counts as done");
                }
                std::lock_guard lock(done->m);
                done->done = true;
                done->cv.notify_all();
            });
        } catch (const std::system_error&) {
            return {};
        }
        // The wait is what the run keeps of the thread: it only ever waits on
        // the shared flag, so the thread itself can go its own way.
        thread.detach();
        return [done](std::uint32_t timeoutMs) {
            std::unique_lock lock(done->m);
            done->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done->done; });
        };
    };
}

}  // namespace tamsel
