#include "assistant/voice_session.h"

#include "assistant/endpoints.h"
#include "assistant/voice_seams.h"
#include "base/settings.h"

namespace tamsel {

VoiceSessionContext& voiceSessionInstance() {
    static VoiceSessionContext* context = new VoiceSessionContext;
    return *context;
}

namespace {
std::atomic<SapiVoice*>& madeVoice() {
    static std::atomic<SapiVoice*> made{nullptr};
    return made;
}
}  // namespace

SapiVoice& voiceSessionVoice() {
    // Made on first use rather than with the context: it needs COM on the
    // thread that makes it, which the first speaker has.
    static SapiVoice* voice = [] {
        auto* v = new SapiVoice;
        madeVoice() = v;
        return v;
    }();
    return *voice;
}

SapiVoice* madeSessionVoice() { return madeVoice().load(); }

std::atomic<std::uint32_t>& ackCounter() {
    static auto* counter = new std::atomic<std::uint32_t>(0);
    return *counter;
}

std::atomic<std::uint8_t>& ackStop() {
    static auto* stop = new std::atomic<std::uint8_t>(0);
    return *stop;
}

ServiceSnapshot serviceSnapshot() {
    VoiceSessionContext& ctx = voiceSessionInstance();
    std::lock_guard<std::mutex> hold(ctx.lock);
    return {ctx.client, ctx.token, ctx.conversationId};
}

bool ensureServiceSession(bool force) {
    AssistantSettings settings = loadAssistantSettings();
    VoiceSessionContext& ctx = voiceSessionInstance();
    // One session start at a time: a caller that waited here finds the token
    // the first one obtained. The context's lock is never held over a request,
    // so an abort still reaches the plan run meanwhile.
    static std::mutex* starting = new std::mutex;
    std::lock_guard<std::mutex> one(*starting);
    std::shared_ptr<AssistantClient> client;
    {
        std::lock_guard<std::mutex> hold(ctx.lock);
        if (!ctx.client) ctx.client = makeServiceClient();
        client = ctx.client;
        if (!force && !ctx.token.empty() && voiceNow() - ctx.sessionStartedAt < kSessionTokenLife) return true;
    }
    if (!client || settings.auth_token.empty()) return false;
    SessionStartReply reply = assistantStartSession(*client, settings.auth_token);
    if (!reply.ok || reply.token.empty()) return false;
    {
        std::lock_guard<std::mutex> hold(ctx.lock);
        ctx.token = reply.token;
        ctx.sessionStartedAt = voiceNow();
    }
    publishAssistantSession(client, reply.token);
    return true;
}

}  // namespace tamsel
