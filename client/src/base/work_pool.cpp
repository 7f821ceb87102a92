#include "base/work_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/hand_off.h"
#include "base/log.h"

namespace tamsel {
namespace {

// The hand-off lock and wake-up, not the standard ones: on Windows those wait
// on kernel objects, and a split query pays a wake-up for every worker it
// calls and one more for the caller.
struct Pool {
    HandOffMutex callMutex;  // one job at a time; a second caller runs its parts itself
    HandOffMutex mutex;
    HandOffCondition wake;     // workers: a job is open, or stop
    HandOffCondition settled;  // the caller: every worker has left the job
    std::vector<std::thread> workers;
    bool stop = false;
    // The open job. A worker joins only while it is open and seats remain,
    // under the mutex; the caller closes it and waits for `busy` to reach 0,
    // so no worker still holds `part` when runParts returns.
    std::uint64_t generation = 0;
    bool open = false;
    unsigned seats = 0;
    unsigned busy = 0;
    const std::function<void(std::size_t)>* part = nullptr;
    std::size_t parts = 0;
    std::atomic<std::size_t> next{0};
    // The open job's first exception, kept for its caller; once set, no
    // further part is started.
    std::atomic<bool> failed{false};
    std::exception_ptr failure;

    ~Pool() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        for (auto& w : workers) w.join();
    }

    // Runs parts until none is left; called without the mutex held.
    void take(const std::function<void(std::size_t)>& fn, std::size_t count) {
        for (std::size_t i = next.fetch_add(1); i < count && !failed.load(); i = next.fetch_add(1)) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    }

    void work() {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || (open && seats > 0 && generation != seen); });
            if (stop) return;
            seen = generation;
            --seats;
            ++busy;
            const auto* fn = part;
            const std::size_t count = parts;
            lock.unlock();
            take(*fn, count);
            lock.lock();
            if (--busy == 0) settled.notify_one();
        }
    }

    // Starts workers up to `wanted`; fewer when the system refuses a thread.
    void grow(std::size_t wanted) {
        std::lock_guard lock(mutex);
        while (workers.size() < wanted) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (...) {
                logCaught("work pool", "could not start a worker thread; going on with fewer");
                break;
            }
        }
    }
};

Pool& pool() {
    static Pool p;
    return p;
}

// Read once: on Linux each ask reads a file under /sys, which costs more than
// a short search does.
unsigned processors() {
    static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    return count;
}

}  // namespace

void runParts(std::size_t parts, unsigned threads, const std::function<void(std::size_t)>& part) {
    const unsigned hw = processors();
    const std::size_t helpers = std::min<std::size_t>({parts ? parts - 1 : 0, threads ? threads - 1 : 0, hw - 1});
    Pool& p = pool();
    std::unique_lock call(p.callMutex, std::try_to_lock);
    if (helpers == 0 || !call.owns_lock()) {
        // An exception leaves the loop: later parts are skipped, as in the pool.
        for (std::size_t i = 0; i < parts; ++i) part(i);
        return;
    }
    p.grow(helpers);
    {
        std::lock_guard lock(p.mutex);
        p.part = &part;
        p.parts = parts;
        p.next = 0;
        p.seats = static_cast<unsigned>(helpers);
        p.open = true;
        ++p.generation;
    }
    p.wake.notify_all();
    p.take(part, parts);
    std::unique_lock lock(p.mutex);
    p.open = false;
    // The workers' last parts most often end within microseconds of this
    // thread's: a sleep and its wake-up would cost more than the wait.
    const auto done = [&] { return p.busy == 0; };
    if (!p.settled.spin_for(lock, std::chrono::microseconds(200), done)) p.settled.wait(lock, done);
    p.part = nullptr;
    const std::exception_ptr failure = std::exchange(p.failure, nullptr);
    p.failed = false;
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}

unsigned defaultThreads() { return std::min(processors(), 8u); }

std::size_t poolWorkers() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.workers.size();
}

}  // namespace tamsel
