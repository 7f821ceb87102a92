#include "assistant/connector_tools.h"

#include "assistant/client.h"
#include "assistant/endpoints.h"

namespace tamsel {

const std::vector<ConnectorTool>& connectorTools() {
    static const std::vector<ConnectorTool> tools = {
        {"spotify.play", "spotify", "play", 0, true, true},
        {"spotify.control", "spotify", "control", 0, true, false},
        {"spotify.nowPlaying", "spotify", "nowPlaying", 0, true, true},
        {"spotify.queue", "spotify", "queue", 0, true, false},
        {"gmail.list", "google", "gmail.list", 0, true, true},
        {"gmail.read", "google", "gmail.read", 0, true, true},
        {"gmail.draft", "google", "gmail.draft", 0, true, false},
        {"gmail.send", "google", "gmail.send", 1, true, false},
        {"gmail.reply", "google", "gmail.reply", 1, true, false},
        {"calendar.agenda", "google", "calendar.agenda", 0, true, true},
        {"calendar.create", "google", "calendar.create", 1, true, false},
        {"outlook.list", "microsoft", "mail.list", 0, true, true},
        {"outlook.read", "microsoft", "mail.read", 0, true, true},
        {"outlook.send", "microsoft", "mail.send", 1, true, false},
        {"outlook.agenda", "microsoft", "calendar.agenda", 0, true, true},
        {"outlook.event", "microsoft", "calendar.create", 1, true, false},
        {"onedrive.search", "microsoft", "drive.search", 0, true, true},
        {"todo.add", "microsoft", "todo.add", 0, true, false},
        {"drive.save", "google", "drive.save", 1, true, false},
        {"drive.list", "google", "drive.list", 0, true, true},
        {"slack.channels", "slack", "channels", 0, true, true},
        {"slack.send", "slack", "send", 1, true, false},
        {"dropbox.search", "dropbox", "search", 0, true, true},
        {"dropbox.link", "dropbox", "link", 1, true, false},
        {"notion.search", "notion", "search", 0, true, true},
        {"notion.read", "notion", "read", 0, true, true},
        {"notion.append", "notion", "append", 1, true, false},
        {"notion.create", "notion", "create", 1, true, false},
        {"research.answer", "research", "answer", 0, false, true},
    };
    return tools;
}

ToolResult callConnector(const std::string& service, const std::string& action, const nlohmann::json& args,
                         bool speak) {
    // One snapshot for the check and the call: a session renewed on another
    // thread in between cannot pair this check with another client.
    PublishedSession session = publishedAssistantSession();
    if (!session.client) return failedResult("not connected to the Tamsel service");
    ConnectorReply reply = assistantConnector(session, service, action, args);
    if (reply.ok) {
        ToolResult r;
        r.ok = true;
        r.detail = reply.detail;
        if (speak) r.say = reply.detail;
        return r;
    }
    if (reply.error == "not_connected")
        return failedResult(service + " isn't linked yet - the user can connect it in Tamsel under Tamsel AI, Connections");
    return failedResult(reply.error.empty() ? "couldn't reach " + service : reply.error);
}

namespace ToolRegistry {

void registerConnectorTools() {
    for (const auto& t : connectorTools()) {
        add({t.name, t.risk, t.connector, t.connector ? t.service : "",
             [service = std::string(t.service), action = std::string(t.action), speak = t.speaks](
                 const nlohmann::json& args) { return callConnector(service, action, args, speak); }});
    }
}

}  // namespace ToolRegistry

}  // namespace tamsel
