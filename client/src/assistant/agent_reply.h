#pragma once
// The records that the assistant service's conversational replies become:
// an agent plan of tool calls (/agent) and a spoken answer (/assist), both with
// optional marks to draw on the screen.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamsel {

// One mark to draw, in pixels of the screenshot that went with the request.
struct ReplyPointer {
    std::string type;  // "arrow", "circle", "box" or "drag"
    double x = 0;      // for "drag", the start
    double y = 0;
    double w = 0;  // box and circle size; 0 when not given
    double h = 0;
    double x2 = 0;  // end of a "drag"; 0 for the other types
    double y2 = 0;
    std::string label;
};

// One step of a plan: a call of a registered tool.
struct Action {
    std::string tool;
    nlohmann::json args = nlohmann::json::object();  // always an object
    std::string say;
    std::int32_t risk = 0;  // 0 safe, 1 sensitive, 2 destructive
    std::string confirm;    // the service's own wording of the confirmation question
};

struct AgentPlan {
    bool ok = false;
    std::string error;  // "network", "bad_json", "server_error" or the service's own code
    std::string title;
    std::string say;
    std::vector<Action> plan;
    bool teach = false;
    std::vector<ReplyPointer> pointers;
    bool done = false;
    std::string handoff = "none";
    std::string transcript;
};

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
