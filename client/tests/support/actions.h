#pragma once
// Plan steps for tests of the executor, the journal and playbooks.
#include <string>

#include <nlohmann/json.hpp>

#include "agent/plan.h"

namespace tamsel::test {

inline Action act(std::string tool, nlohmann::json args = nlohmann::json::object(), std::string say = {}) {
    Action a;
    a.tool = std::move(tool);
    a.args = std::move(args);
    a.say = std::move(say);
    return a;
}

}  // namespace tamsel::test
