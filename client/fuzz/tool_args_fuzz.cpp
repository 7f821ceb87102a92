// libFuzzer target: the arguments the assistant service sends to the tools.
// The first byte picks a tool, the second how the program answers it (page
// replies, readings); the rest is the arguments, as JSON when it parses and
// else as one text. Every call comes back with valid UTF-8 texts and a reason
// when it failed; the assistant never loosens a permission, never sees the
// account token and never reaches a setting off its lists; a refused reminder
// call stores nothing and the reminders file always loads; a connector call
// posts its arguments exactly as they came.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assistant/client.h"
#include "assistant/connector_tools.h"
#include "assistant/endpoints.h"
#include "base/json_read.h"
#include "base/clock.h"
#include "base/json_store.h"
#include "base/settings.h"
#include "base/text.h"
#include "state_fuzz.h"
#include "tools/app_tools.h"
#include "tools/reminder_tools.h"
#include "tools/reminders.h"

namespace {

using nlohmann::json;
using namespace tamsel;

struct Sent {
    std::string name;
    std::vector<std::string> args;
};

struct World {
    std::uint8_t mode = 0;
    std::vector<Sent> sent;
    std::vector<std::string> posted;
};

World& world() {
    static World w;
    return w;
}

// The page's answers, chosen by the mode byte: present or absent, accepted
// or refused, well or badly formed.
std::string pageReply(const std::string& name) {
    const std::uint8_t m = world().mode;
    if (m & 1) return "";
    if (name == "settingSet" || name == "autoSet") return (m & 2) ? "0" : "3";
    if (name == "tweakSet") return (m & 2) ? "1" : "0";
    if (name == "tweakStates")
        return (m & 4) ? R"({"game_mode":true,"visual_fx":false})" : ((m & 8) ? R"([{"id":"game_mode"},{"id":3}])" : "[1,");
    if (name == "getSettings") return R"({"auth_token":"secret-token","voice":"fish","careful_mode":false})";
    if (name == "uiGo") return "1";
    return (m & 4) ? R"({"screen":"home"})" : "not json";
}

std::vector<std::string> toolNames() {
    std::vector<std::string> names;
    for (const auto& [name, spec] : ToolRegistry::instance()) names.push_back(name);
    return names;
}

const std::vector<std::string>& setUp() {
    static const std::vector<std::string> names = [] {
        fuzz::dataFolder();
        setClock([] { return std::int64_t{1'800'000'000}; });
        setReminderTickSource([] { return std::uint64_t{42}; });
        ToolRegistry::registerAppTools();
        ToolRegistry::registerSecurityTools();
        ToolRegistry::registerHardwareTools();
        ToolRegistry::registerReminderTools();
        ToolRegistry::registerConnectorTools();
        AppToolHooks hooks;
        hooks.call = [](const std::string& name, const std::vector<std::string>& args) {
            world().sent.push_back({name, args});
            return pageReply(name);
        };
        setAppToolHooks(hooks);
        setAppToolReadings({[] {
                                const std::uint8_t m = world().mode;
                                return std::string((m & 16) ? R"({"defender":{"realtime":false},"detections":[1]})"
                                                            : (m & 32) ? R"({"error":"scan_unavailable"})" : "{");
                            },
                            [] { return std::string((world().mode & 16) ? R"({"cpu":1})" : ""); }});
        setAssistantTransport([](AssistantClient&, const std::string&, const std::string& body, const std::string&,
                                 const std::string&) {
            world().posted.push_back(body);
            const std::uint8_t m = world().mode;
            return HttpPostResult{(m & 2) ? R"({"detail":"done"})" : R"({"error":"not_connected"})", !(m & 1), 1};
        });
        return toolNames();
    }();
    return names;
}

bool validUtf8(const std::string& text) { return makeValidUtf8(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& names = setUp();
    if (size < 2) return 0;
    const std::string& tool = names[data[0] % names.size()];
    World& w = world();
    w.mode = data[1];
    w.sent.clear();
    w.posted.clear();
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    json args = parseJson(rest);
    if (args.is_discarded()) args = rest;

    publishAssistantSession((w.mode & 64) ? nullptr : std::make_shared<AssistantClient>("svc", "/v1", true, 0), "t");
    fuzz::putStateFile("reminders.json", nullptr, 0);
    std::filesystem::remove(fuzz::dataFolder() / "reminders.json");
    resetReminderStore();
    Reminder a, b;
    a.id = "r1-0";
    a.text = "see the dentist";
    a.next_fire = 1'800'000'100;
    b.text = "water the plants";
    b.kind = "daily";
    {
        std::lock_guard lock(remindersMutex());
        reminderStoreInstance().reminders = {a, b};
    }

    const ToolSpec* spec = ToolRegistry::find(tool);
    fuzz::check(spec != nullptr);
    ToolResult r = runTool(*spec, args);
    fuzz::check(validUtf8(r.detail) && validUtf8(r.say));
    fuzz::check(r.ok || !r.detail.empty());

    for (const auto& s : w.sent) {
        if (s.name == "settingSet") {
            fuzz::check(s.args.size() == 2);
            const auto& keys = assistantSettingKeys();
            fuzz::check(std::find(keys.begin(), keys.end(), s.args[0]) != keys.end());
            fuzz::check(!loosensPermission(s.args[0], s.args[1]));
        } else if (s.name == "autoSet") {
            const auto& keys = assistantAutomationKeys();
            fuzz::check(s.args.size() == 2 && std::find(keys.begin(), keys.end(), s.args[0]) != keys.end());
        } else if (s.name == "tweakSet") {
            fuzz::check(s.args.size() == 2 && (s.args[1] == "0" || s.args[1] == "1"));
        }
    }
    // The account token never comes back; arguments that hold the same text
    // may be echoed as given.
    if (rest.find("secret-token") == std::string::npos) fuzz::check(r.detail.find("secret-token") == std::string::npos);

    std::size_t left;
    {
        std::lock_guard lock(remindersMutex());
        left = reminderStoreInstance().reminders.size();
        for (const auto& rem : reminderStoreInstance().reminders) fuzz::check(rem.text.size() <= kMaxReminderTextBytes);
    }
    if (tool == "reminder.create") fuzz::check(left == (r.ok ? 3u : 2u));
    if (tool == "reminder.cancel") fuzz::check(left == (r.ok ? 1u : 2u));
    if (tool.rfind("reminder.", 0) == 0 && tool != "reminder.list") {
        const JsonFileState state =
            JsonStore{fuzz::dataFolder() / "reminders.json", JsonKind::Object}.read().state;
        fuzz::check(state == (r.ok ? JsonFileState::Object : JsonFileState::Missing));
        fuzz::check(loadReminders().size() == (r.ok ? left : 0u));
    }

    const auto& connectors = connectorTools();
    auto it = std::find_if(connectors.begin(), connectors.end(), [&](const ConnectorTool& t) { return tool == t.name; });
    if (it != connectors.end()) {
        if (w.mode & 64) {
            fuzz::check(w.posted.empty() && !r.ok);
        } else {
            fuzz::check(w.posted.size() == 1 && w.posted[0] == connectorBody(it->service, it->action, args));
        }
    } else {
        fuzz::check(w.posted.empty());
    }
    return 0;
}
