#pragma once
// The voice session's process-wide context: the service connection and its
// session token, the microphone, the local voice, the acknowledgement clips,
// the plan run in progress and the geometry of the last screenshot; and the
// one way to a session token, ensureServiceSession.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/executor.h"
#include "assistant/audio_out.h"
#include "assistant/client.h"
#include "assistant/mic_capture.h"
#include "base/guarded.h"
#include "capture/capture.h"

namespace tamsel {

// A session token is renewed once it is this old.
inline constexpr std::chrono::seconds kSessionTokenLife{2700};

// The service session and what a task shares with the next, under one lock.
struct VoiceSessionState {
    // Null until the first session check, and also after it when the build
    // names no service (every task then takes the offline path).
    std::shared_ptr<AssistantClient> client;
    std::string token;  // empty while there is no session
    std::chrono::steady_clock::time_point sessionStartedAt{};
    std::string conversationId;  // made by the first task, kept for the process
    std::vector<PcmBytes> ackClips;
    AgentRunContext* currentRun = nullptr;
    // The last screenshot sent to the service (its jpeg is not kept).
    CaptureResult capture;
    bool captureValid = false;
};

// Every thread that uses it is owned and joined before the process ends.
struct VoiceSessionContext {
    Guarded<VoiceSessionState> state;
    MicCapture mic;  // push-to-talk and the conversation loop
    std::atomic<std::uint8_t> playbackStop{0};
    std::atomic<bool> toolsRegistered{false};
};
VoiceSessionContext& voiceSessionInstance();

// The local voice, made on the first call.
SapiVoice& voiceSessionVoice();
// The local voice when it has been made, else null (an abort never makes it).
SapiVoice* madeSessionVoice();

// The acknowledgement clips' round-robin counter and their stop flag.
std::atomic<std::uint32_t>& ackCounter();
std::atomic<std::uint8_t>& ackStop();

// True when the context holds a usable session token afterwards. A token
// younger than kSessionTokenLife is reused unless force is set; without a
// saved account token no request is made; a refused start keeps the previous
// token and its time. Safe from several threads at once. The first form reads
// the account token from the settings; a voice turn passes the one it read.
bool ensureServiceSession(bool force);
bool ensureServiceSession(bool force, const std::string& accountToken);

// The client and token as one snapshot taken under the context's lock.
struct ServiceSnapshot {
    std::shared_ptr<AssistantClient> client;
    std::string token;
    std::string conversationId;
};
ServiceSnapshot serviceSnapshot();

// The current task's number; an abort raises it, and beginTaskGeneration
// gives a new task its own (a later abort stops it, an earlier watchdog does
// not).
std::uint64_t taskGeneration();
std::uint64_t beginTaskGeneration();
// Raises the number and wakes everyone waiting on a call of the task. Called
// under the context's lock by the abort, so a plan run either is found by it
// or finds the raised number.
void raiseTaskGeneration();

// Runs call on an owned thread (the Service lane) and waits for it: true when
// it finished; false at once when the task of that generation is aborted
// first (whatever the call brings back then is dropped), when the owner stops
// or when no thread could start. The call owns everything it uses: it may
// outlive the caller's frame.
bool runUnlessAborted(std::uint64_t generation, std::function<void()> call);

}  // namespace tamsel
