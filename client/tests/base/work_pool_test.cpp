#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/work_pool.h"

namespace tamsel {
namespace {

TEST(WorkPool, EveryPartRunsOnceWhateverTheCallers) {
    for (unsigned threads : {1u, 3u, 64u}) {
        std::vector<std::atomic<int>> runs(200);
        runParts(runs.size(), threads, [&](std::size_t p) { runs[p].fetch_add(1); });
        for (std::size_t p = 0; p < runs.size(); ++p) ASSERT_EQ(runs[p].load(), 1) << "part " << p;
    }
    EXPECT_LE(poolWorkers(), std::max(1u, std::thread::hardware_concurrency()));

    // Callers at once: one gets the pool, the others run their parts
    // themselves; each still sees every part of its own job exactly once.
    std::vector<std::vector<int>> seen(4, std::vector<int>(500, 0));
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < seen.size(); ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                runParts(seen[c].size(), 4, [&](std::size_t p) { ++seen[c][p]; });
        });
    for (auto& t : callers) t.join();
    for (const auto& s : seen)
        for (int n : s) ASSERT_EQ(n, 20);
}

struct PartFailed : std::runtime_error {
    explicit PartFailed(std::size_t part) : std::runtime_error("part failed"), part(part) {}
    std::size_t part;
};

// A part that throws on a pool thread: the caller gets that exception once
// the other parts have returned, the process lives on, and the next job runs
// every part.
TEST(WorkPool, APartThatThrowsOnAPoolThreadReachesTheCaller) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: every part runs on the caller";
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable failed;
    bool threw = false;
    std::atomic<int> entered{0}, left{0};
    auto job = [&](std::size_t part) {
        ++entered;
        struct Leave {
            std::atomic<int>& left;
            ~Leave() { ++left; }
        } leave{left};
        if (std::this_thread::get_id() != caller) {
            {
                std::lock_guard lock(mutex);
                threw = true;
            }
            failed.notify_all();
            throw PartFailed(part);
        }
        // The caller's parts hold on until a pool thread has thrown, so that
        // the failure surely comes from a thread of its own and meets parts
        // still running (bounded, so that a fault fails the test instead of
        // hanging it).
        std::unique_lock lock(mutex);
        failed.wait_for(lock, std::chrono::seconds(60), [&] { return threw; });
    };
    bool caught = false;
    try {
        runParts(8, 4, job);
    } catch (const PartFailed&) {
        caught = true;
        // Every part that started has ended before the caller hears of it.
        EXPECT_EQ(left.load(), entered.load());
    }
    EXPECT_TRUE(caught);
    EXPECT_TRUE(threw) << "no part ran on a pool thread";

    std::vector<std::atomic<int>> runs(64);
    runParts(runs.size(), 4, [&](std::size_t p) { runs[p].fetch_add(1); });
    for (std::size_t p = 0; p < runs.size(); ++p) ASSERT_EQ(runs[p].load(), 1) << "part " << p;
}

// With one thread, or the pool busy, the parts run on the caller: the first
// exception stops the job there too.
TEST(WorkPool, APartThatThrowsOnTheCallerStopsTheJob) {
    std::vector<int> runs(10, 0);
    EXPECT_THROW(runParts(runs.size(), 1,
                          [&](std::size_t p) {
                              ++runs[p];
                              if (p == 3) throw PartFailed(p);
                          }),
                 PartFailed);
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tamsel
