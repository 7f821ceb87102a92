#pragma once
// The records that the assistant service's conversational replies become:
// an agent plan of tool calls (/agent) and a spoken answer (/assist), both with
// optional marks to draw on the screen.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/plan.h"

namespace tamsel {

struct AssistReply {
    bool ok = false;
    std::string error;
    std::string speech;
    std::string transcript;
    std::vector<ReplyPointer> pointers;
    std::string handoff = "none";
    std::vector<std::uint8_t> audio;  // 16 kHz mono 16-bit PCM, filled by the endpoint call
};

// What the user hears when a reply cannot be read, or carries an error
// without its own line.
inline constexpr std::string_view kAgentGlitchSay = "sorry, I glitched on that one. say it again?";
inline constexpr std::string_view kAgentErrorSay = "something went wrong on my end.";
inline constexpr std::string_view kAssistGlitchSpeech = "Sorry, I hit a glitch answering that. Try asking again.";
inline constexpr std::string_view kAssistErrorSpeech = "Sorry, something went wrong on my end.";

// Never fail and never throw. A body that is not a JSON object gives
// error "bad_json"; a member of the wrong type counts as missing.
AgentPlan parseAgentReply(std::string_view body);
AssistReply parseAssistReply(std::string_view body);

}  // namespace tamsel
