// The benchmark's rating and reply, its timing loops under a stepping test
// counter, the worker count and lifetimes. How whole runs on this machine
// scale and agree is measured by client/bench/pc_benchmark_bench.cpp.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "sysinfo/benchmark.h"

namespace tamsel {
namespace {

TEST(Benchmark, RatingThresholdsAreStrict) {
    const std::pair<double, const char*> table[] = {
        {0, "modest"},     {350, "modest"},  {350.5, "fair"},    {900, "fair"},       {900.5, "good"},
        {2000, "good"},    {2000.1, "great"}, {4000, "great"},   {4000.1, "excellent"}, {1e6, "excellent"},
    };
    for (const auto& [multi, rating] : table) EXPECT_STREQ(benchmarkRating(multi), rating) << multi;
}

TEST(Benchmark, ReplyText) {
    EXPECT_EQ(benchmarkReply({1234.4, 8765.6, 18.26}),
              R"({"single":1234,"multi":8766,"memGBs":18.3,"rating":"excellent"})");
    EXPECT_EQ(benchmarkReply({0, 0, 0}), R"({"single":0,"multi":0,"memGBs":0.0,"rating":"modest"})");
}

// A counter that moves on by step counts (of 1000 a second) at every read,
// from any thread.
BenchCounter steppingCounter(std::int64_t step, std::shared_ptr<std::atomic<std::int64_t>> reads = nullptr) {
    if (!reads) reads = std::make_shared<std::atomic<std::int64_t>>(0);
    return {1000, [step, reads] { return (++*reads) * step; }};
}

TEST(Benchmark, KernelLooksAtTheTimeBetweenBatchesOnly) {
    struct Row {
        std::int64_t step;
        std::uint32_t ms;
        double score;  // million iterations a second
    };
    const Row table[] = {
        // Reads at 100 (start), 200, 300, 400 (400 - 100 >= 260: stop), 500 (end): 300,000 in 0.4 s.
        {100, 260, 300000 / 0.4 / 1e6},
        // The first batch already overshoots: reads at 300, 600 (stop), 900: 100,000 in 0.6 s.
        {300, 260, 100000 / 0.6 / 1e6},
        {0, 0, 0},  // no time measured
    };
    for (const Row& r : table) {
        EXPECT_DOUBLE_EQ(cpuBenchKernel(r.ms, steppingCounter(r.step)), r.score) << r.step << " " << r.ms;
    }
    EXPECT_EQ(cpuBenchKernel(260, BenchCounter{}), 0);
}

TEST(Benchmark, MemoryPassCountsTheBytesCopiedOnce) {
    // Reads at 100 (start), 200 (copy), 300 (stop), 400 (end): one copy in 0.3 s.
    EXPECT_DOUBLE_EQ(memoryCopyGBs(steppingCounter(100)), 33554432 / 0.3 / 1e9);
}

// Runs each worker on the caller's thread at once, or refuses to start it.
BenchThreadStart inlineThreads(std::atomic<int>& started, std::function<bool(int)> refuse = nullptr) {
    return [&started, refuse](std::function<void()> body) -> BenchThreadWait {
        const int index = started++;
        if (refuse && refuse(index)) return {};
        body();
        return [](std::uint32_t) {};
    };
}

TEST(Benchmark, OneWorkerPerLogicalProcessorWithinOneTo64) {
    // Each worker's 300 ms run under a 200-count step: reads at 200, 400, 600,
    // 800, so 200,000 iterations in 0.6 s.
    const double perWorker = 200000 / 0.6 / 1e6;
    const std::pair<std::int64_t, int> table[] = {{128, 64}, {65, 64}, {64, 64}, {8, 8}, {1, 1}, {0, 1}, {-4, 1}};
    for (const auto& [processors, workers] : table) {
        std::atomic<int> started{0};
        BenchPlatform p{steppingCounter(200), processors, inlineThreads(started)};
        EXPECT_NEAR(cpuBenchMulti(p), workers * perWorker, 1e-9) << processors;
        EXPECT_EQ(started.load(), workers) << processors;
    }
    std::atomic<int> started{0};
    BenchPlatform refusing{steppingCounter(200), 8, inlineThreads(started, [](int i) { return i % 2 == 1; })};
    EXPECT_NEAR(cpuBenchMulti(refusing), 4 * perWorker, 1e-9);
    EXPECT_EQ(cpuBenchMulti(BenchPlatform{steppingCounter(200), 4, {}}), 0);
}

// A worker held back until its wait has given up and the run has ended, then
// let go: it must write into memory that is still its own (the sanitizers
// of the host build see any write into freed memory).
TEST(Benchmark, LateWorkerWritesIntoALiveSlot) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    std::thread held;
    int startedCount = 0;
    auto reads = std::make_shared<std::atomic<std::int64_t>>(0);
    BenchPlatform p{steppingCounter(200, reads), 2, [&](std::function<void()> body) -> BenchThreadWait {
                        if (startedCount++ == 0) {
                            body();
                            return [](std::uint32_t) {};
                        }
                        held = std::thread([gate, body = std::move(body)] {
                            std::unique_lock lock(gate->m);
                            gate->cv.wait(lock, [&] { return gate->open; });
                            lock.unlock();
                            body();
                        });
                        return [](std::uint32_t) {};  // the wait runs out
                    }};
    const double multi = cpuBenchMulti(p);
    EXPECT_NEAR(multi, 200000 / 0.6 / 1e6, 1e-9);  // the late worker added nothing
    p = {};                                         // the run's own copies are gone too
    const std::int64_t readsBefore = reads->load();
    {
        std::lock_guard lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    held.join();
    EXPECT_GT(reads->load(), readsBefore);  // it did run, after the run was over
}

}  // namespace
}  // namespace tamsel
