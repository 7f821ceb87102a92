#pragma once
// The tools that act on the user's linked online accounts (mail, calendars,
// drives, to-do lists, chat, notes, music) and the research question: the
// service carries each one out; the PC forwards the call and words the
// answer.
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools.h"

namespace tamsel {

struct ConnectorTool {
    const char* name;
    const char* service;
    const char* action;
    int risk;
    bool connector;
    bool speaks;  // the answer is also said to the user
};
// The 29 tools, in registration order.
const std::vector<ConnectorTool>& connectorTools();

// One connector action through the published service session; args go to
// the service untouched.
ToolResult callConnector(const std::string& service, const std::string& action, const nlohmann::json& args,
                         bool speak);

namespace ToolRegistry {
void registerConnectorTools();
}  // namespace ToolRegistry

}  // namespace tamsel
