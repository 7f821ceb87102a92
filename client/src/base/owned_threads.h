#pragma once
// The assistant's threads have one owner. The hold watcher, the listening
// loops, the voice task and its watchdog, the live session, service calls that
// outlive their caller, chimes and speech, the reminder scheduler and the
// overlays all start through it; each gets a stop token, and at quit the owner
// asks them to stop lane by lane, in the order below, and joins each lane
// before it asks the next, so that nothing they use is destroyed under them.
//
// A thread's body looks at its token between steps (or registers a
// std::stop_callback that wakes what it waits on) and returns soon after a
// stop is asked. Throwing out of a body is caught and logged.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tamsel {

// In the order quitting stops them: first what starts new work (the hold
// watcher, the listening loops), then the work, then what shows it.
enum class ThreadLane {
    Input,      // the hold combination and Escape watchers
    Listening,  // push-to-talk capture, conversation mode's loop, the microphone
    Session,    // the live session's worker and its start
    Voice,      // the voice task, its watchdog, the annotation screen thread
    Service,    // calls to the assistant service that outlive their caller
    Sound,      // chimes, speech and playback
    Reminders,  // the reminder scheduler
    Overlays,   // the glow, the HUD, the buddy, the pointers, the live pill
};
inline constexpr int kThreadLanes = 8;
const char* threadLaneName(ThreadLane lane);

class ThreadOwner {
public:
    ThreadOwner();
    // Stops whatever is left (at most 10 s); a thread that ignores its stop
    // is a defect, so the process then ends with the names in the log rather
    // than destroying what that thread uses.
    ~ThreadOwner();
    ThreadOwner(const ThreadOwner&) = delete;
    ThreadOwner& operator=(const ThreadOwner&) = delete;

    // False (and a line in the log) once stop() has begun, or when no thread
    // could be started.
    bool start(ThreadLane lane, std::string name, std::function<void(std::stop_token)> body);

    // Asks each lane's threads to stop, in lane order, waiting for a lane to
    // end before asking the next, for at most a quarter of the time left to
    // `deadline`; then waits for all still running until `deadline`. What
    // has ended is joined.
    // Answers the names of the threads still running at the deadline (empty:
    // every one ended). start() refuses from now on. Called from one of the
    // owner's own threads, that thread is asked but not waited for.
    std::vector<std::string> stop(std::chrono::steady_clock::time_point deadline);

    bool stopping() const;
    // Threads started and not yet ended.
    std::size_t running() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The owner threads start under: the one installed (the program's assistant
// runtime), else one of the process's own, stopped when the process ends
// (test programs).
void installThreadOwner(ThreadOwner* owner);
ThreadOwner& threadOwner();
bool startOwnedThread(ThreadLane lane, std::string name, std::function<void(std::stop_token)> body);

// How awaitOwned waits: until the work answers, `stopped` turns true, the
// deadline passes or the owner stops; `pump` runs between looks (a window's
// messages), every `look`.
struct AwaitLimits {
    std::function<bool()> stopped;
    std::function<void()> pump;
    std::chrono::milliseconds look{15};
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Runs work on an owned thread of `lane` and waits for its answer as `limits`
// say. Nothing (nullopt) when the wait ended first, the work threw or no
// thread started: the work keeps its own copies of what it uses and may still
// finish, and its token is asked to stop.
template <class T>
std::optional<T> awaitOwned(ThreadLane lane, std::string name, std::function<T(std::stop_token)> work,
                            const AwaitLimits& limits = {});

// ---------------------------------------------------------------------------

namespace owned_threads_detail {

struct Handoff {
    std::mutex lock;
    std::condition_variable ready;
    bool done = false;
    std::stop_source giveUp;
};
// Waits on `h` as `limits` say; true when the work is done.
bool waitForHandoff(Handoff& h, const AwaitLimits& limits);

}  // namespace owned_threads_detail

template <class T>
std::optional<T> awaitOwned(ThreadLane lane, std::string name, std::function<T(std::stop_token)> work,
                            const AwaitLimits& limits) {
    struct Shared : owned_threads_detail::Handoff {
        std::optional<T> answer;
    };
    auto shared = std::make_shared<Shared>();
    const bool started = startOwnedThread(lane, std::move(name), [shared, work = std::move(work)](std::stop_token own) {
        // Stopped either by the owner (quit) or by the waiter giving up.
        std::stop_callback ownerStop(own, [shared] { shared->giveUp.request_stop(); });
        std::optional<T> answer;
        try {
            answer.emplace(work(shared->giveUp.get_token()));
        } catch (...) {
            // The owner's wrapper logs what throws; here only the answer is lost.
            std::lock_guard hold(shared->lock);
            shared->done = true;
            shared->ready.notify_all();
            throw;
        }
        std::lock_guard hold(shared->lock);
        shared->answer = std::move(answer);
        shared->done = true;
        shared->ready.notify_all();
    });
    if (!started) return std::nullopt;
    if (!owned_threads_detail::waitForHandoff(*shared, limits)) {
        shared->giveUp.request_stop();
        return std::nullopt;
    }
    std::lock_guard hold(shared->lock);
    return std::move(shared->answer);
}

}  // namespace tamsel
