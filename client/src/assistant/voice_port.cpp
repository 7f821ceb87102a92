// The voice task, the live session and the voice session wired into what
// listening hands on to: the one file that sees them all.
#include <mutex>

#include "assistant/goodbye.h"
#include "assistant/listening.h"
#include "assistant/live_session.h"
#include "assistant/smart_mode.h"
#include "assistant/speech.h"
#include "assistant/voice_session.h"
#include "assistant/voice_task.h"
#include "base/owned_threads.h"

namespace tamsel {

// Builds the port with each hook as a thin lambda over the module it reaches, so listening needs
// only this struct.
VoicePort defaultVoicePort() {
    VoicePort p;
    p.runTask = [](std::vector<std::uint8_t> wav, bool conversationTurn) {
        smartModeInstance().runVoiceTask(std::move(wav), conversationTurn);
    };
    p.beginScreenshot = [] { beginTaskScreenshot(); };
    p.abortTask = [] { abortTask(); };
    p.setState = [](const std::string& state, const std::string& detail) { setSmartState(state, detail); };
    p.ensureSession = [](bool force) { return ensureServiceSession(force); };
    // Each reminder starts a new owned thread on the Sound lane with its own copy of the text;
    // that thread's stop token cuts the speech.
    p.speak = [](const std::string& text) {
        startOwnedThread(ThreadLane::Sound, "reminder speech",
                         [text](std::stop_token stop) { ttsThreadMain(stop, text); });
    };
    // The clips are moved in while the session state's guard is held, so a reader holding that
    // guard sees the old set or the new one.
    p.setAckClips = [](std::vector<std::vector<std::uint8_t>> clips) {
        VoiceSessionContext& ctx = voiceSessionInstance();
        auto g = ctx.state.lock();
        g->ackClips = std::move(clips);
    };
    p.isGoodbye = [](const std::string& transcript) { return isGoodbyePhrase(transcript); };
    p.mic = []() -> MicCapture& { return voiceSessionInstance().mic; };
    p.liveActive = [] { return liveSession().active.load(); };
    p.stopLive = [] { stopLiveSession(); };
    p.endLive = [](const std::string& reason) { return endLiveSessionFor(reason); };
    return p;
}

}  // namespace tamsel
