#include <mutex>

#include "assistant/goodbye.h"
#include "assistant/listening.h"
#include "assistant/smart_mode.h"
#include "assistant/speech.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_session.h"
#include "assistant/voice_task.h"

namespace tamsel {

VoicePort defaultVoicePort() {
    VoicePort p;
    p.runTask = [](std::vector<std::uint8_t> wav, bool conversationTurn) {
        smartModeInstance().runVoiceTask(std::move(wav), conversationTurn);
    };
    p.abortTask = [] { abortTask(); };
    p.setState = [](const std::string& state, const std::string& detail) { setSmartState(state, detail); };
    p.ensureSession = [](bool force) { return ensureServiceSession(force); };
    p.speak = [](const std::string& text) { startVoiceThread([text] { ttsThreadMain(text); }); };
    p.setAckClips = [](std::vector<std::vector<std::uint8_t>> clips) {
        VoiceSessionContext& ctx = voiceSessionInstance();
        std::lock_guard<std::mutex> g(ctx.lock);
        ctx.ackClips = std::move(clips);
    };
    p.isGoodbye = [](const std::string& transcript) { return isGoodbyePhrase(transcript); };
    p.mic = []() -> MicCapture& { return voiceSessionInstance().mic; };
    return p;
}

}  // namespace tamsel
