#pragma once
// The assistant's process-wide controller flags that the page, the listening
// loops and the voice task read and set: consent, hold-to-talk, conversation
// mode, and the one voice task that may run at a time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <condition_variable>
#include <functional>
#include <stop_token>

#include "assistant/hold_combo.h"
#include "base/log.h"
#include "base/owned_threads.h"
#include "base/settings.h"

namespace tamsel {

// Sets `consented` in the settings and saves them (the only writer of it);
// false when it was not saved (the settings file could not be read or
// written), and the settings are then as they were.
bool grantAssistantConsent();

// One owned thread that a caller can wait for: the push-to-talk recorder,
// the conversation loop and the live session's worker each run as one at a
// time, and a stop of that mode waits for its thread's end. The owner's stop
// (quit) reaches the body through its token.
class OwnedRun {
public:
    // False when one runs already or no thread could start.
    bool start(ThreadLane lane, std::string name, std::function<void(std::stop_token)> body) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (running_) return false;
            running_ = true;
        }
        const bool started = startOwnedThread(lane, name, [this, name, body = std::move(body)](std::stop_token stop) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                thread_ = std::this_thread::get_id();
            }
            try {
                body(stop);
            } catch (...) {
                logCaught(name.c_str(), caughtExceptionText());
            }
            std::lock_guard<std::mutex> hold(lock_);
            running_ = false;
            thread_ = {};
            ended_.notify_all();
        });
        if (!started) {
            std::lock_guard<std::mutex> hold(lock_);
            running_ = false;
            ended_.notify_all();
        }
        return started;
    }
    // Until the body has returned; at once on the body's own thread.
    void wait() {
        std::unique_lock<std::mutex> hold(lock_);
        if (thread_ == std::this_thread::get_id()) return;
        ended_.wait(hold, [&] { return !running_; });
    }
    bool running() const {
        std::lock_guard<std::mutex> hold(lock_);
        return running_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable ended_;
    bool running_ = false;
    std::thread::id thread_;
};

// The process-wide controller: the modes' flags, the hold watcher and the
// modes' threads. Its methods and its instance live in listening.cpp, the
// file that runs the modes; the voice task reads and clears `busy` and
// `conversation`.
struct SmartMode {
    HoldComboWatcher hold;
    std::atomic<bool> armed{false};
    std::atomic<bool> busy{false};          // a voice task runs
    std::atomic<bool> conversation{false};  // conversation mode is on
    std::atomic<bool> micMuted{false};      // muted from the status HUD in conversation mode
    std::atomic<bool> recording{false};     // push-to-talk records
    std::atomic<bool> sendOnRelease{false}; // the recording is sent when it ends
    OwnedRun pushToTalk;
    OwnedRun conversationLoop;
    std::mutex lock;                        // serialises starting and stopping the conversation loop

    // Registers the tools, starts the hold and Escape watch and the reminder
    // scheduler; false with "no_consent" (or "quitting") when refused.
    bool arm(const HoldCombo& combo, std::string& err);
    // Stops everything arming started and waits for its threads.
    void disarm();
    // At quit: what disarm() asks, without a chime and without waiting for
    // any thread; the thread owner's stop waits for them, bounded, and names
    // one that does not end.
    void askToEndAtQuit();
    // The conversation loop's body; it ends when conversation mode does or
    // its thread is stopped.
    void alwaysOnLoop(std::stop_token stop);

    // Hands one finished WAV clip to a voice task and returns at once. A clip
    // under 8000 bytes is dropped (push-to-talk shows "idle"); a clip that
    // comes while a task runs is dropped silently. When the task's thread
    // cannot start, `busy` clears and the state ends in "done" with the
    // detail "no_thread".
    void runVoiceTask(std::vector<std::uint8_t> wav, bool conversation);
};
SmartMode& smartModeInstance();

// The smallest clip a voice task takes.
inline constexpr std::size_t kMinVoiceClipBytes = 8000;

void aiConvToggle();
bool aiConvOn();

}  // namespace tamsel
