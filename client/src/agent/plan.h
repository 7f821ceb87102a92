#pragma once
// The plan records: the steps the assistant service asks for, the marks it
// draws on the screen, and the whole parsed plan. The executor runs them; the
// journal and playbooks keep their steps.
#include <cstdint>
#include <cstddef>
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

// What one reply may make the program do. The reader keeps one step and one
// pointer past each bound so that a reply over it is seen as over and refused
// whole, never cut to a part the service did not mean.
inline constexpr std::size_t kMaxStepsPerReply = 40;
inline constexpr std::size_t kMaxPointersPerReply = 20;
inline constexpr std::string_view kTooManyStepsSay = "that's more steps than I'll take in one go, so I won't start it.";
inline constexpr std::string_view kTooManyPointersSay = "that's more marks than I'll draw at once, so I've left them off.";

}  // namespace tamsel
