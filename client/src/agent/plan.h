#pragma once
// The plan records: the steps the assistant service asks for, the marks it
// draws on the screen, and the whole parsed plan. The executor runs them; the
// journal and playbooks keep their steps.
#include <cstdint>
#include <string>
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

}  // namespace tamsel
