#pragma once
// A lock and a wake-up for the hand-offs on a hot path between two threads
// (the page bridge's queue). On Windows they are the system's slim lock and
// condition variable: the thread library behind std::mutex and
// std::condition_variable there waits on kernel objects, and a wait or wake
// on those costs a trip through the kernel object manager (under Wine, a
// server round trip of its own) where the slim ones wait on an address.
// Elsewhere they are std::mutex and std::condition_variable.
#include <atomic>
#include <chrono>
#include <mutex>
#ifndef _WIN32
#include <condition_variable>
#endif

namespace tamsel {

// Meets the standard's Lockable: std::lock_guard and std::unique_lock take it.
struct HandOffMutex {
    HandOffMutex() = default;
    HandOffMutex(const HandOffMutex&) = delete;
    HandOffMutex& operator=(const HandOffMutex&) = delete;
    void lock();
    void unlock();
    bool try_lock();

#ifdef _WIN32
    void* slim = nullptr;  // an SRWLOCK, whose zero value is the unlocked one
#else
    std::mutex m;
#endif
};

struct HandOffCondition {
    HandOffCondition() = default;
    HandOffCondition(const HandOffCondition&) = delete;
    HandOffCondition& operator=(const HandOffCondition&) = delete;
    void notify_one();
    void notify_all();

    // Waits until pred() holds; the lock is held whenever pred runs.
    template <class Pred>
    void wait(std::unique_lock<HandOffMutex>& lock, Pred pred) {
        while (!pred()) waitOnce(lock, std::chrono::milliseconds::max());
    }
    // The same, giving up after limit: returns pred() at the end.
    template <class Pred>
    bool wait_for(std::unique_lock<HandOffMutex>& lock, std::chrono::milliseconds limit, Pred pred) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero()) return pred();
            // Rounded up, so a wait of less than a millisecond still waits.
            waitOnce(lock, left + std::chrono::milliseconds(1));
        }
        return true;
    }

    // Looks for pred() for up to `spin` without going to sleep, letting the
    // lock go between looks; returns pred() at the end. For a hand-off due
    // within microseconds, where a sleep and its wake-up would cost more
    // than the wait: under Wine a wake-up that leaves the process is a
    // scheduler round of tens of microseconds. The caller sleeps with
    // wait or wait_for if it is still not done.
    template <class Pred>
    bool spin_for(std::unique_lock<HandOffMutex>& lock, std::chrono::microseconds spin, Pred pred) {
        auto until = std::chrono::steady_clock::now() + spin;
        while (!pred()) {
            unsigned seen = wakes_.load(std::memory_order_acquire);
            lock.unlock();
            bool woken = spinUntilWoken(seen, until);
            relock(lock);
            if (!woken) return pred();
        }
        return true;
    }

    // One wait: woken, spuriously woken, or limit passed (max: no limit).
    void waitOnce(std::unique_lock<HandOffMutex>& lock, std::chrono::milliseconds limit);

#ifdef _WIN32
    void* slim = nullptr;  // a CONDITION_VARIABLE, zero when initialised
#else
    std::condition_variable cv;
#endif

private:
    // Counts notifications, so that a spinning waiter sees one without
    // taking the lock at every look.
    std::atomic<unsigned> wakes_{0};
    bool spinUntilWoken(unsigned seen, std::chrono::steady_clock::time_point until) const;
    // Takes the lock back, looking a while before sleeping for it: the one
    // who woke us may hold it for a few instructions more.
    static void relock(std::unique_lock<HandOffMutex>& lock);
};

}  // namespace tamsel
