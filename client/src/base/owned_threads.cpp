/*
 * Runs named threads, each in a lane and with its own stop source, and ends them lane by lane when
 * the owner stops or is destroyed. All entries sit in one shared State under one mutex. A thread
 * marks its own entry done and signals `ended`, and later calls to start or stop join and erase
 * the done entries. stop returns the threads still running at its deadline. waitForHandoff lets a
 * caller wait for a result while still noticing stops, deadlines and the owner's shutdown.
 */
#include "base/owned_threads.h"

#include <atomic>
#include <cstdlib>
#include <list>
#include <thread>

#include "base/log.h"

namespace tamsel {

struct ThreadOwner::State {
    struct Entry {
        ThreadLane lane;
        std::string name;
        std::stop_source stop;
        std::thread thread;
        bool done = false;
    };

    mutable std::mutex lock;
    std::condition_variable ended;
    bool stopping = false;
    // A list: an entry's address stays put while its thread runs.
    std::list<Entry> entries;

    // Joins the threads that have ended; under `lock`.
    void reap() {
        for (auto it = entries.begin(); it != entries.end();) {
            // A thread is never joined from itself, since joining its own std::thread throws; such
            // an entry waits for a reap on another thread.
            if (it->done && it->thread.get_id() != std::this_thread::get_id()) {
                if (it->thread.joinable()) it->thread.join();
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }
};

const char* threadLaneName(ThreadLane lane) {
    switch (lane) {
        case ThreadLane::Input: return "input";
        case ThreadLane::Listening: return "listening";
        case ThreadLane::Session: return "session";
        case ThreadLane::Voice: return "voice";
        case ThreadLane::Service: return "service";
        case ThreadLane::Sound: return "sound";
        case ThreadLane::Reminders: return "reminders";
        case ThreadLane::Overlays: return "overlays";
    }
    return "?";
}

ThreadOwner::ThreadOwner() : state_(std::make_shared<State>()) {}

// Allows ten seconds in all. If threads are still running after that, they are named in the log,
// the log is flushed for up to a second, and std::_Exit(3) ends the process without running
// destructors or exit handlers.
ThreadOwner::~ThreadOwner() {
    auto left = stop(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (left.empty()) return;
    std::string names;
    for (const auto& n : left) names += (names.empty() ? "" : ", ") + n;
    logEvent("threads", "these did not end when asked; the process ends here: " + names);
    flushLog(std::chrono::seconds(1));
    std::_Exit(3);
}

bool ThreadOwner::start(ThreadLane lane, std::string name, std::function<void(std::stop_token)> body) {
    std::shared_ptr<State> s = state_;
    std::unique_lock hold(s->lock);
    if (s->stopping) {
        logEvent("threads", "not started while quitting: " + name);
        return false;
    }
    // Joins threads that ended since the last call, so short-lived threads do not pile up in the
    // list.
    s->reap();
    State::Entry& e = s->entries.emplace_back();
    e.lane = lane;
    e.name = std::move(name);
    try {
        // The thread waits for `hold` to go before it reads its entry.
        e.thread = std::thread([s, &e, body = std::move(body), token = e.stop.get_token()] {
            try {
                body(token);
            } catch (...) {
                std::string what;
                {
                    std::lock_guard h(s->lock);
                    what = e.name;
                }
                logCaught("thread " + what, caughtExceptionText());
            }
            std::lock_guard h(s->lock);
            e.done = true;
            s->ended.notify_all();
        });
    } catch (...) {
        logCaught("threads", "no thread for " + e.name);
        s->entries.pop_back();
        return false;
    }
    return true;
}

std::vector<std::string> ThreadOwner::stop(std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<State> s = state_;
    std::unique_lock hold(s->lock);
    // Once this is set, start refuses new threads, even while the waits below release the lock.
    s->stopping = true;
    const auto self = std::this_thread::get_id();
    // A lane of -1 checks every lane; the calling thread's own entry is skipped, since it cannot
    // end while it waits here.
    auto laneEnded = [&](int lane) {
        for (const auto& e : s->entries)
            if ((lane < 0 || static_cast<int>(e.lane) == lane) && !e.done && e.thread.get_id() != self) return false;
        return true;
    };
    for (int lane = 0; lane < kThreadLanes; ++lane) {
        for (auto& e : s->entries)
            if (static_cast<int>(e.lane) == lane) e.stop.request_stop();
        // A lane gets at most a quarter of the time left: a thread stuck in
        // a call that its stop cannot end (a request the platform keeps
        // open, a device call), or slow to end, must not take the later
        // lanes' time to end in. It stays asked, and is waited for again
        // below; a later lane asked early loses nothing.
        const auto now = std::chrono::steady_clock::now();
        // For example, with 10 s left, lane 0 waits at most 2.5 s; if it takes all of that, lane 1
        // waits at most 1.875 s of the 7.5 s still left.
        const auto turnEnd = now >= deadline ? deadline : now + (deadline - now) / 4;
        s->ended.wait_until(hold, turnEnd, [&] { return laneEnded(lane); });
        s->reap();
    }
    // The stragglers of earlier lanes get whatever time remains before the deadline.
    s->ended.wait_until(hold, deadline, [&] { return laneEnded(-1); });
    s->reap();
    std::vector<std::string> left;
    for (const auto& e : s->entries)
        if (!e.done && e.thread.get_id() != self) left.push_back(std::string(threadLaneName(e.lane)) + "/" + e.name);
    return left;
}

bool ThreadOwner::stopping() const {
    std::lock_guard hold(state_->lock);
    return state_->stopping;
}

std::size_t ThreadOwner::running() const {
    std::lock_guard hold(state_->lock);
    std::size_t n = 0;
    for (const auto& e : state_->entries)
        if (!e.done) ++n;
    return n;
}

namespace {

std::atomic<ThreadOwner*>& installedOwner() {
    static std::atomic<ThreadOwner*> owner{nullptr};
    return owner;
}

}  // namespace

void installThreadOwner(ThreadOwner* owner) { installedOwner().store(owner); }

// An installed owner wins. Otherwise a static owner is made on first use, and its destructor stops
// its threads at static destruction.
ThreadOwner& threadOwner() {
    if (ThreadOwner* owner = installedOwner().load()) return *owner;
    static ThreadOwner processOwner;
    return processOwner;
}

bool startOwnedThread(ThreadLane lane, std::string name, std::function<void(std::stop_token)> body) {
    return threadOwner().start(lane, std::move(name), std::move(body));
}

namespace owned_threads_detail {

// Waits for h.done in slices of limits.look. Between slices it releases the lock to check the stop
// callback, the deadline and the owner's shutdown, and it runs pump unless one of them holds. done
// is checked again after relocking, so a result that arrives in that gap still counts.
bool waitForHandoff(Handoff& h, const AwaitLimits& limits) {
    std::unique_lock hold(h.lock);
    for (;;) {
        if (h.ready.wait_for(hold, limits.look, [&] { return h.done; })) return true;
        hold.unlock();
        const bool over = (limits.stopped && limits.stopped()) ||
                          (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline) ||
                          threadOwner().stopping();
        if (!over && limits.pump) limits.pump();
        hold.lock();
        if (h.done) return true;
        if (over) return false;
    }
}

}  // namespace owned_threads_detail

}  // namespace tamsel
