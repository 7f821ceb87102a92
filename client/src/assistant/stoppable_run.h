#pragma once
// One owned thread that the code which started it can also stop and wait for
// on its own: the microphone's capture ends when listening stops, the hold
// watcher when the assistant is disarmed, long before the owner stops
// everything at quit. The body's token turns stopped on either stop.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "base/owned_threads.h"

namespace tamsel {

class StoppableRun {
public:
    StoppableRun() = default;
    StoppableRun(const StoppableRun&) = delete;
    StoppableRun& operator=(const StoppableRun&) = delete;
    ~StoppableRun() { stop(); }

    // Starts `body` on an owned thread of `lane`, after the previous run has
    // been stopped and waited for; false (logged by the owner) when no thread
    // started, as while quitting.
    bool start(ThreadLane lane, std::string name, std::function<void(std::stop_token)> body) {
        stop();
        auto run = std::make_shared<Run>();
        const bool started =
            startOwnedThread(lane, std::move(name), [run, body = std::move(body)](std::stop_token owner) {
                {
                    std::lock_guard hold(run->lock);
                    run->thread = std::this_thread::get_id();
                }
                // The end is told however the body leaves (the owner logs a throw).
                struct Ended {
                    Run& run;
                    ~Ended() {
                        std::lock_guard hold(run.lock);
                        run.done = true;
                        run.ended.notify_all();
                    }
                } ended{*run};
                std::stop_callback quit(owner, [&run] { run->stop.request_stop(); });
                body(run->stop.get_token());
            });
        if (started) run_ = std::move(run);
        return started;
    }

    // Asks the run to stop and waits for its body to end. Called from the
    // run's own thread it only asks: the next start() or stop() waits.
    void stop() {
        if (!run_) return;
        run_->stop.request_stop();
        std::unique_lock hold(run_->lock);
        if (run_->thread == std::this_thread::get_id()) return;
        run_->ended.wait(hold, [&] { return run_->done; });
        hold.unlock();
        run_.reset();
    }

    // The same, waiting at most `limit`. False when the body had not ended
    // by then: it keeps its stop asked and runs on, owned by the thread owner,
    // and this run forgets it.
    bool stopWithin(std::chrono::milliseconds limit) {
        if (!run_) return true;
        run_->stop.request_stop();
        std::unique_lock hold(run_->lock);
        if (run_->thread == std::this_thread::get_id()) return true;
        const bool ended = run_->ended.wait_for(hold, limit, [&] { return run_->done; });
        hold.unlock();
        run_.reset();
        return ended;
    }

    // Started and not yet waited for by a stop.
    bool active() const { return run_ != nullptr; }
    // A stop was asked (by stop() or the owner's quit) and not yet waited for.
    bool stopAsked() const { return run_ && run_->stop.stop_requested(); }

private:
    struct Run {
        std::stop_source stop;
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        std::thread::id thread;
    };
    std::shared_ptr<Run> run_;
};

}  // namespace tamsel
