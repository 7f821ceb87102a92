#include "assistant/shell_calls.h"

#include <algorithm>
#include <cstring>

#include "app/settings.h"

namespace tamsel {
namespace {

void writeError(char* buffer, const char* code) {
    if (!buffer) return;
    std::size_t n = std::min(std::strlen(code), kAiArmErrorSize - 1);
    std::memcpy(buffer, code, n);
    buffer[n] = '\0';
}

}  // namespace

void grantAssistantConsent() {
    AssistantSettings s = loadAssistantSettings();
    s.consented = true;
    saveAssistantSettings(s);
}

SmartMode& smartModeInstance() {
    static SmartMode instance;
    return instance;
}

void SmartMode::disarm() {
    conversation = false;
    armed = false;
}

void aiConvToggle() {
    auto& mode = smartModeInstance();
    bool on = mode.conversation.load();
    while (!mode.conversation.compare_exchange_weak(on, !on)) {
    }
}

bool aiConvOn() { return smartModeInstance().conversation.load(); }

EdgeGlowState& edgeGlowState() {
    static EdgeGlowState state;
    return state;
}

void setEdgeGlowTint(std::int64_t tint) {
    edgeGlowState().tint = static_cast<int>(std::clamp<std::int64_t>(tint, 0, 2));
    requestEdgeGlowRepaint();
}

// Arming needs the hold-combination watcher and the service session, which
// are not part of this build yet: consent is checked as the real arming does,
// then arming is refused.
int aiArm(const char* /*combination*/, char* errorBuffer) {
    if (!loadAssistantSettings().consented) {
        writeError(errorBuffer, "no_consent");
        return 1;
    }
    writeError(errorBuffer, "unavailable");
    return 1;
}

// The live session is not part of this build yet: nothing starts, so nothing
// runs and there is nothing to stop.
void startLiveSessionAsync() {}
void stopLiveSession() {}
bool aiRunning() { return false; }
std::string aiLastError() { return {}; }

// Audio device lists: not part of this build yet.
std::string audioInputs() { return {}; }
std::string audioOutputs() { return {}; }

// The diagnostics upload: not part of this build yet.
int sendDiag(const std::string&) { return 1; }

}  // namespace tamsel
