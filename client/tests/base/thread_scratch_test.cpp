#include "base/thread_scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tamsel {
namespace {

struct Counted {
    static inline std::atomic<int> alive{0};
    int value = 0;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};

// Each thread has its own object for each place, kept between calls, and a
// thread's objects are gone once it has ended: a thread that used them leaves
// nothing behind and crashes nothing on its way out.
TEST(ThreadScratch, OnePerThreadAndPlaceKeptBetweenCallsAndGoneWithItsThread) {
    struct Here;
    struct There;
    const auto here = []() -> Counted& { return threadScratch<Counted, Here>(); };
    const auto there = []() -> Counted& { return threadScratch<Counted, There>(); };
    Counted& mine = here();
    mine.value = 1;
    EXPECT_EQ(&here(), &mine);
    EXPECT_NE(&there(), &mine);
    const int before = Counted::alive.load();

    for (int round = 0; round < 50; ++round) {
        std::thread([&] {
            Counted& theirs = here();
            EXPECT_NE(&theirs, &mine);
            EXPECT_EQ(theirs.value, 0);
            theirs.value = 2;
            EXPECT_EQ(here().value, 2);
            there().value = 3;
            EXPECT_EQ(Counted::alive.load(), before + 2);
        }).join();
        ASSERT_EQ(Counted::alive.load(), before) << "round " << round << ": a thread's objects outlived it";
    }
    EXPECT_EQ(here().value, 1);
}

}  // namespace
}  // namespace tamsel
