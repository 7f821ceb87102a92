#include "assistant/voice_session.h"

#include "assistant/endpoints.h"
#include "assistant/voice_seams.h"
#include "base/log.h"
#include "base/owned_threads.h"
#include "base/settings.h"

namespace tamsel {

VoiceSessionContext& voiceSessionInstance() {
    static VoiceSessionContext context;
    return context;
}

namespace {
std::atomic<SapiVoice*>& madeVoice() {
    static std::atomic<SapiVoice*> made{nullptr};
    return made;
}

std::atomic<std::uint64_t>& generationCounter() {
    static std::atomic<std::uint64_t> generation{1};
    return generation;
}
}  // namespace

SapiVoice& voiceSessionVoice() {
    // Made on first use rather than with the context: it needs COM on the
    // thread that makes it, which the first speaker has. It is kept to the
    // end of the process: its COM object is not released after the
    // apartments have gone.
    static SapiVoice* voice = [] {
        auto* v = new SapiVoice;
        madeVoice() = v;
        return v;
    }();
    return *voice;
}

SapiVoice* madeSessionVoice() { return madeVoice().load(); }

std::atomic<std::uint32_t>& ackCounter() {
    static std::atomic<std::uint32_t> counter{0};
    return counter;
}

std::atomic<std::uint8_t>& ackStop() {
    static std::atomic<std::uint8_t> stop{0};
    return stop;
}

ServiceSnapshot serviceSnapshot() {
    VoiceSessionContext& ctx = voiceSessionInstance();
    auto hold = ctx.state.lock();
    return {hold->client, hold->token, hold->conversationId};
}

bool ensureServiceSession(bool force) { return ensureServiceSession(force, loadAssistantSettings().auth_token); }

bool ensureServiceSession(bool force, const std::string& accountToken) {
    VoiceSessionContext& ctx = voiceSessionInstance();
    // One session start at a time: a caller that waited here finds the token
    // the first one obtained. The context's lock is never held over a request,
    // so an abort still reaches the plan run meanwhile.
    static std::mutex starting;
    std::lock_guard<std::mutex> one(starting);
    std::shared_ptr<AssistantClient> client;
    {
        auto hold = ctx.state.lock();
        if (!hold->client) hold->client = makeServiceClient();
        client = hold->client;
        if (!force && !hold->token.empty() && voiceNow() - hold->sessionStartedAt < kSessionTokenLife) return true;
    }
    if (!client || accountToken.empty()) return false;
    SessionStartReply reply = assistantStartSession(*client, accountToken);
    if (!reply.ok || reply.token.empty()) return false;
    {
        auto hold = ctx.state.lock();
        hold->token = reply.token;
        hold->sessionStartedAt = voiceNow();
    }
    publishAssistantSession(client, reply.token);
    return true;
}

std::uint64_t taskGeneration() { return generationCounter().load(); }

std::uint64_t beginTaskGeneration() {
    VoiceSessionContext& ctx = voiceSessionInstance();
    auto hold = ctx.state.lock();
    return generationCounter().fetch_add(1) + 1;
}

void raiseTaskGeneration() { generationCounter().fetch_add(1); }

bool runUnlessAborted(std::uint64_t generation, std::function<void()> call) {
    AwaitLimits limits;
    limits.stopped = [generation] { return taskGeneration() != generation; };
    std::optional<bool> done = awaitOwned<bool>(ThreadLane::Service, "voice call",
                                                [call = std::move(call)](std::stop_token) {
                                                    try {
                                                        call();
                                                    } catch (...) {
                                                        logCaught("voice call", caughtExceptionText());
                                                    }
                                                    return true;
                                                },
                                                limits);
    return done.value_or(false);
}

}  // namespace tamsel
