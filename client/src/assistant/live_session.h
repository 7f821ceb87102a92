#pragma once
// The live session: hands-free question and spoken answer. A worker listens
// continuously, sends each utterance with a picture of the screen under the
// pointer to the service's /assist, plays the answer and lets the cursor
// buddy point at what it names. A small pill window shows its state and ends
// it when clicked; when it ends, the service's summary goes into the history.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <vector>

#include "assistant/smart_mode.h"
#include "base/guarded.h"
#include "base/seam.h"

namespace tamsel {

// The pill's states: listening, hearing speech, thinking, speaking.
enum class LivePillState : std::int32_t { Listening = 0, Hearing = 1, Thinking = 2, Speaking = 3 };
struct LivePillLook {
    std::uint8_t r, g, b;
    const char* text;  // UTF-8
};
LivePillLook livePillLook(LivePillState state);

// The pill window and the pointer, as the worker uses them. The platform's is
// a layered-free top-most popup pumped by the worker; tests put fakes here.
struct LivePillPort {
    // Makes the window (hidden on failure: the session runs without it).
    std::function<void*(std::atomic<bool>* clicked)> create;
    std::function<void(void* pill, LivePillState state)> setState;
    // Dispatches the worker thread's pending window messages.
    std::function<void()> pump;
    std::function<void(void* pill)> destroy;
    std::function<bool(std::int32_t& x, std::int32_t& y)> cursor;
};
LivePillPort platformLivePillPort();
void fillMissing(LivePillPort& installed, const LivePillPort& platform);
Seam<LivePillPort>& livePillSeam();

struct LiveSession {
    OwnedRun worker;  // the session's worker, in the owner's Session lane
    std::atomic<bool> active{false};
    std::atomic<bool> muted{false};
    std::mutex lifecycleLock;  // held for the whole of a start or a stop
    struct State {
        std::string token;
        std::string sessionId;
        std::string lastError;
        // The stop flag of the answer playing now; a stop sets it so the
        // answer is cut at once.
        std::shared_ptr<std::atomic<std::uint8_t>> answerStop;
    };
    Guarded<State> state;
    std::atomic<std::uint32_t> turns{0};
    std::int64_t startedAt = 0;
    // Set by a stop so that a session request or a service call in flight
    // is given up instead of waited for.
    std::atomic<bool> cancelStart{false};
    // Closing summaries written to the history (nobody waits for them).
    std::mutex summaryLock;
    std::condition_variable summaryDone;
    std::uint32_t summariesStarted = 0;
    std::uint32_t summariesWritten = 0;
};
LiveSession& liveSession();

// Checks and starts; false with the reason: "no_consent", "paused",
// "unsupported_os", "signed_out", "offline", the service's error code, or
// "quitting" once the program is shutting down.
bool startLiveSession(std::string& reason);
// Ends the session and waits for its worker; returns promptly even while a
// service call is held open.
void stopLiveSession();
// At quit: ends the session without waiting for its worker, which the thread
// owner's stop waits for.
void askLiveSessionToEndAtQuit();
// The user switched Screen and microphone off or paused the assistant: ends
// the session (and a start on its way) without waiting for its worker, and
// leaves `reason` for the page. True when a session was listening.
bool endLiveSessionFor(const std::string& reason);
// Starts when idle, stops when running, on an owned thread of its own.
void startLiveSessionAsync();
void liveStartThread(std::stop_token stop);
// "start_failed" stores the reason; "started" clears it.
void onLiveStatus(const std::string& event, const std::string& detail);

// Page commands.
void aiToggle();
bool aiRunning();
std::string aiLastError();

// A GUID-shaped id from random bytes: 36 lower-case characters.
std::string makeLiveSessionId();

}  // namespace tamsel
