#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/hand_off.h"

namespace tamsel {
namespace {

// Generous: a lost wake-up fails the test instead of hanging it.
constexpr std::chrono::milliseconds kNoLostWakeUp{20000};

// Two threads pass a turn back and forth; every pass must be seen, and the
// lock must keep the shared counter whole while they do. Each thread waits
// by sleeping, by spinning alone, or by spinning a little and then sleeping
// (where a wake-up could fall between the two).
TEST(HandOff, TurnsPassBackAndForthWithoutALostWakeUp) {
    struct Case {
        const char* name;
        std::chrono::microseconds spin;
    };
    for (const Case& c : {Case{"sleeping", std::chrono::microseconds(0)}, Case{"spinning", kNoLostWakeUp},
                          Case{"spinning, then sleeping", std::chrono::microseconds(20)}}) {
        HandOffMutex m;
        HandOffCondition toB, toA;
        int turn = 0;  // 0: A's turn, 1: B's
        long passes = 0;
        bool bFailed = false;
        constexpr int kRounds = 5000;
        auto await = [&](HandOffCondition& cv, std::unique_lock<HandOffMutex>& lock, int want) {
            auto mine = [&] { return turn == want; };
            return cv.spin_for(lock, c.spin, mine) || cv.wait_for(lock, kNoLostWakeUp, mine);
        };
        std::thread b([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::unique_lock lock(m);
                if (!await(toB, lock, 1)) {
                    bFailed = true;
                    return;
                }
                ++passes;
                turn = 0;
                toA.notify_one();
            }
        });
        int aWaitsFailed = 0;
        for (int i = 0; i < kRounds; ++i) {
            std::unique_lock lock(m);
            ++passes;
            turn = 1;
            toB.notify_one();
            if (!await(toA, lock, 0)) {
                ++aWaitsFailed;
                break;
            }
        }
        b.join();
        EXPECT_FALSE(bFailed) << c.name;
        EXPECT_EQ(aWaitsFailed, 0) << c.name;
        EXPECT_EQ(passes, 2L * kRounds) << c.name;
    }
}

// notify_all reaches every waiter, and a waiter that finds its condition
// already true does not wait at all.
TEST(HandOff, NotifyAllWakesEveryWaiter) {
    HandOffMutex m;
    HandOffCondition cv;
    bool go = false;
    int waiting = 0, woken = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            std::unique_lock lock(m);
            ++waiting;
            cv.notify_all();
            if (cv.wait_for(lock, kNoLostWakeUp, [&] { return go; })) ++woken;
        });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kNoLostWakeUp, [&] { return waiting == 6; }));
        go = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
    EXPECT_EQ(woken, 6);
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(0), [&] { return go; }));
}

// A wait whose condition never comes true ends with false when its limit
// passes, short limits included, and still holds the lock.
TEST(HandOff, AWaitThatIsNeverAnsweredEndsFalseHoldingTheLock) {
    HandOffMutex m;
    HandOffCondition cv;
    for (auto limit : {std::chrono::milliseconds(0), std::chrono::milliseconds(1), std::chrono::milliseconds(30)}) {
        std::unique_lock lock(m);
        EXPECT_FALSE(cv.wait_for(lock, limit, [] { return false; })) << limit.count() << " ms";
        EXPECT_TRUE(lock.owns_lock());
        bool otherGotIn = true;
        std::thread([&] { otherGotIn = m.try_lock(); }).join();
        EXPECT_FALSE(otherGotIn) << limit.count() << " ms";

        EXPECT_FALSE(cv.spin_for(lock, limit, [] { return false; })) << limit.count() << " ms, spinning";
        EXPECT_TRUE(lock.owns_lock());
        std::thread([&] { otherGotIn = m.try_lock(); }).join();
        EXPECT_FALSE(otherGotIn) << limit.count() << " ms, spinning";
    }
    bool freeAgain = false;
    std::thread([&] {
        freeAgain = m.try_lock();
        if (freeAgain) m.unlock();
    }).join();
    EXPECT_TRUE(freeAgain);
}

}  // namespace
}  // namespace tamsel
