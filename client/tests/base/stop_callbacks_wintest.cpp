// Every thread the program owns is asked to stop through its stop token, and
// a thread woken by its stop callback leaves the scope that holds the callback
// at once: its destructor then waits, across threads, for the callback to
// finish running on the thread that asked. At quit many threads go through
// this together. That wait must end when the callback does, however the
// threads are scheduled; one that misses its wake-up leaves its thread running
// for good, and the quit ends the process without tearing down.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <stop_token>
#include <vector>

namespace {

constexpr int kWorkers = 16;
constexpr int kStoppers = 8;
constexpr int kRounds = 2000;
// A round ends in milliseconds; a worker still inside its callback's
// destructor after this is stuck there, not slow.
constexpr DWORD kHangMs = 20000;

// Shared by the threads and never freed: a worker stuck in a wait still
// reads it after the test has failed and gone on.
struct Race {
    std::vector<std::stop_source> sources;
    HANDLE go[kWorkers]{}, ready[kWorkers]{}, woken[kWorkers]{}, done[kWorkers]{};
    HANDLE stopGo[kStoppers]{}, stopDone[kStoppers]{};
    std::atomic<bool> over{false};
    // The workers' callbacks live here, a multiple of 64 bytes apart: the
    // standard library keys the waits it shares by address, and callbacks
    // placed so share theirs, which is when a missed wake-up shows.
    alignas(256) unsigned char place[256 * kWorkers];

    Race() {
        for (int i = 0; i < kWorkers; ++i) {
            go[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            ready[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            woken[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            done[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
        for (int s = 0; s < kStoppers; ++s) {
            stopGo[s] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            stopDone[s] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
    }
};

struct WorkerArgs {
    Race* race;
    int index;
};

// Each round: a callback on this round's token that wakes the worker and
// then keeps the asking thread a moment (a varying one, so that the ends of
// the callbacks fall at every point of the workers' waits), and the callback
// dropped as soon as the worker wakes.
DWORD WINAPI worker(void* p) {
    const WorkerArgs a = *static_cast<WorkerArgs*>(p);
    delete static_cast<WorkerArgs*>(p);
    Race& r = *a.race;
    std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(a.index + 1);
    for (;;) {
        WaitForSingleObject(r.go[a.index], INFINITE);
        if (r.over) return 0;
        seed = seed * 1664525u + 1013904223u;
        const int linger = static_cast<int>((seed >> 8) % 6000u);
        HANDLE woken = r.woken[a.index];
        auto body = [woken, linger] {
            SetEvent(woken);
            for (int k = 0; k < linger; ++k) YieldProcessor();
        };
        using Callback = std::stop_callback<decltype(body)>;
        static_assert(sizeof(Callback) <= 256);
        {
            auto* callback = new (r.place + 256 * a.index) Callback(r.sources[a.index].get_token(), body);
            SetEvent(r.ready[a.index]);
            WaitForSingleObject(woken, INFINITE);
            callback->~Callback();
        }
        SetEvent(r.done[a.index]);
    }
}

struct StopperArgs {
    Race* race;
    int index;
};

// Several threads ask at once, as the owner and the callers that stop
// waiting do at quit.
DWORD WINAPI stopper(void* p) {
    const StopperArgs a = *static_cast<StopperArgs*>(p);
    delete static_cast<StopperArgs*>(p);
    Race& r = *a.race;
    for (;;) {
        WaitForSingleObject(r.stopGo[a.index], INFINITE);
        if (r.over) return 0;
        for (int i = a.index; i < kWorkers; i += kStoppers) r.sources[i].request_stop();
        SetEvent(r.stopDone[a.index]);
    }
}

TEST(StopCallbacks, ACallbackDroppedWhileItsStopRunsOnAnotherThreadLetsItsThreadGoOn) {
    auto* race = new Race;
    std::vector<HANDLE> threads;
    for (int i = 0; i < kWorkers; ++i)
        threads.push_back(CreateThread(nullptr, 0, worker, new WorkerArgs{race, i}, 0, nullptr));
    for (int s = 0; s < kStoppers; ++s)
        threads.push_back(CreateThread(nullptr, 0, stopper, new StopperArgs{race, s}, 0, nullptr));
    for (HANDLE t : threads) ASSERT_NE(t, nullptr);

    int stuckIn = -1;
    for (int round = 0; round < kRounds && stuckIn < 0; ++round) {
        race->sources.assign(kWorkers, std::stop_source{});
        for (int i = 0; i < kWorkers; ++i) {
            ResetEvent(race->woken[i]);
            SetEvent(race->go[i]);
        }
        WaitForMultipleObjects(kWorkers, race->ready, TRUE, INFINITE);
        for (int s = 0; s < kStoppers; ++s) SetEvent(race->stopGo[s]);
        WaitForMultipleObjects(kStoppers, race->stopDone, TRUE, INFINITE);
        if (WaitForMultipleObjects(kWorkers, race->done, TRUE, kHangMs) == WAIT_TIMEOUT) stuckIn = round;
    }
    EXPECT_EQ(stuckIn, -1) << "in round " << stuckIn << " of " << kRounds
                           << ", a thread was still inside its stop callback's destructor " << kHangMs / 1000
                           << " s after the callback had run";
    if (stuckIn >= 0) return;  // the stuck thread keeps the race; the rest wait where they are
    race->over = true;
    for (int i = 0; i < kWorkers; ++i) SetEvent(race->go[i]);
    for (int s = 0; s < kStoppers; ++s) SetEvent(race->stopGo[s]);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, kHangMs),
              WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
}

}  // namespace
