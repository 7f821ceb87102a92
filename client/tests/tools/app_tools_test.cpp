/*
 * Tests the assistant's app tools (screen, state, setting, automation, tweak) and the
 * security.scan and hw.monitor readings by running them through executeAction. A fake call hook
 * stands in for the application: it records every command and answers from a reply table. The
 * fixture constructor registers the tool groups and installs that hook, and the destructor removes
 * it again. The tests fill the reply table first, run a tool, then compare its result text and the
 * exact list of commands it sent.
 */
#include "tools/app_tools.h"

#include <gtest/gtest.h>

#include "agent/executor.h"
#include "base/text.h"
#include "agent/actions.h"

namespace tamsel {
namespace {

using nlohmann::json;

// One command a tool sent through the hook. The defaulted == lets whole vectors of commands be
// compared in one EXPECT_EQ.
struct Sent {
    std::string name;
    std::vector<std::string> args;
    bool operator==(const Sent&) const = default;
};

// Lets gtest print a Sent readably on failure, e.g. uiGo [disk].
std::ostream& operator<<(std::ostream& out, const Sent& s) {
    out << s.name;
    for (const auto& a : s.args) out << " [" << a << "]";
    return out;
}

// A page bridge that answers from a table and remembers every command, in
// place of the application's hook; the hooks are emptied again at the end.
class AppToolsTest : public ::testing::Test {
protected:
    // The hook records the command before looking up its reply, so even an unanswered command
    // shows in sent. A name with no entry in replies answers the empty string, which the tools
    // treat as the UI not running.
    AppToolsTest() {
        ToolRegistry::registerAppTools();
        ToolRegistry::registerSecurityTools();
        ToolRegistry::registerHardwareTools();
        AppToolHooks hooks;
        hooks.call = [this](const std::string& name, const std::vector<std::string>& args) {
            sent.push_back({name, args});
            auto it = replies.find(name);
            return it == replies.end() ? std::string() : it->second;
        };
        setAppToolHooks(hooks);
    }
    // The installed hook captures this, so it must be emptied before the fixture goes. Resetting
    // appToolSeam also drops any port a test installed.
    ~AppToolsTest() override {
        setAppToolHooks({});
        appToolSeam().reset();
    }

    // Runs one step with default guardrails and checks the rules every app tool keeps: the
    // executor sets no refusal code and no screen change is reported.
    ToolResult run(const std::string& tool, json args) {
        Action step = test::act(tool);
        step.args = std::move(args);
        std::string code;
        ToolResult r = executeAction(GuardrailSettings{}, step, code);
        EXPECT_EQ(code, "") << tool;
        // Only a refusal of a value the tool does not know is said, as it is.
        if (!r.say.empty()) {
            EXPECT_EQ(r.say, r.detail) << tool;
        }
        EXPECT_FALSE(r.screenChanged) << tool;
        return r;
    }

    // True if any of the four commands that change the program was sent. Reads such as uiState or
    // tweakStates don't count.
    bool sentAnyChange() const {
        for (const auto& s : sent)
            if (s.name == "settingSet" || s.name == "autoSet" || s.name == "tweakSet" || s.name == "uiGo") return true;
        return false;
    }

    // A member, so it is constructed before the constructor body registers the tools and destroyed
    // after the destructor body.
    test::ScopedToolRegistry registry;
    // Reply text by command name; change it before a run to choose what the application answers.
    std::map<std::string, std::string> replies;
    std::vector<Sent> sent;
};

// argAsString turns any JSON scalar into text: strings as they are, control bytes included;
// booleans as 1 or 0; numbers cut toward zero (2.9 gives 2, -0.5 gives 0). 1e300 is held at the
// largest int64, while the largest uint64 is kept whole. Null, arrays and objects give empty text.
TEST(AppToolArgs, AnyValueReadsAsText) {
    const std::pair<json, const char*> values[] = {
        {"as is \x01", "as is \x01"}, {true, "1"}, {false, "0"}, {42, "42"}, {-7, "-7"}, {2.9, "2"},
        {-2.9, "-2"}, {-0.5, "0"}, {1e300, "9223372036854775807"}, {json(18446744073709551615ull), "18446744073709551615"},
        {nullptr, ""}, {json::array({1}), ""}, {json::object(), ""},
    };
    for (const auto& [value, want] : values) EXPECT_EQ(argAsString({{"v", value}}, "v"), want) << value.dump();
    // A missing key, or arguments that are not an object, also give empty text.
    EXPECT_EQ(argAsString({{"w", 1}}, "v"), "");
    EXPECT_EQ(argAsString(json::array({"v"}), "v"), "");
    EXPECT_EQ(argAsString("v", "v"), "");
}

// Read-only tools carry risk 0 and the ones that change the program carry 1; none is a connector.
TEST_F(AppToolsTest, RegisteredWithTheirRisks) {
    const std::pair<const char*, int> tools[] = {{"tamsel.screen", 0},  {"tamsel.state", 0},  {"tamsel.setting", 1},
                                                 {"tamsel.automation", 1}, {"tamsel.tweak", 1}, {"security.scan", 0},
                                                 {"hw.monitor", 0}};
    for (const auto& [name, risk] : tools) {
        const ToolSpec* spec = ToolRegistry::find(name);
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->risk, risk) << name;
        EXPECT_FALSE(spec->connector) << name;
    }
    EXPECT_EQ(assistantSettingKeys().size(), 16u);
    EXPECT_EQ(assistantAutomationKeys().size(), 19u);
}

// Screens are found by a whole word of the request against their names or ids. Each success sends
// exactly one uiGo with the id and says opened <id>. When screen is empty or null, the name
// argument is used instead.
TEST_F(AppToolsTest, ScreenRequestsFindWholeWords) {
    replies["uiGo"] = "1";
    const std::pair<json, const char*> requests[] = {
        {{{"screen", "Open the disk analyzer please"}}, "disk"},
        {{{"screen", "dashboard"}}, "home"},
        {{{"screen", "cleanup"}}, "clean"},
        {{{"screen", "HW"}}, "hw"},
        {{{"screen", "open email settings"}}, "settings"},  // not Tamsel AI, whose id is inside "email"
        {{{"screen", "open deep cleaning"}}, "deep"},       // not Cleanup, whose id starts "cleaning"
        {{{"screen", "tamsel ai, please"}}, "ai"},
        {{{"screen", ""}, {"name", "Security"}}, "sec"},
        {{{"screen", nullptr}, {"name", "the notif screen"}}, "notif"},
    };
    for (const auto& [args, id] : requests) {
        sent.clear();
        ToolResult r = run("tamsel.screen", args);
        EXPECT_TRUE(r.ok) << args.dump() << ": " << r.detail;
        EXPECT_EQ(r.detail, std::string("opened ") + id) << args.dump();
        EXPECT_EQ(sent, (std::vector<Sent>{{"uiGo", {id}}})) << args.dump();
    }
    // A failure lists all fourteen screen names in this order.
    const std::string have =
        " (have: Dashboard, Cleanup, Disk Analyzer, Deep Cleaning, Startup Manager, Uninstaller, Performance, "
        "Device, Diagnostics, Security, Automation, Notifications, Tamsel AI, Settings)";
    sent.clear();
    // emails and disks hold no whole word that names a screen, and an empty request names none, so
    // each one fails and no uiGo is sent.
    for (const char* request : {"Garage", "emails", "disks", ""}) {
        ToolResult r = run("tamsel.screen", {{"screen", request}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.detail, "no such screen: " + std::string(request) + have);
    }
    EXPECT_TRUE(sent.empty());
    // With no uiGo reply the hook answers empty, and the tool reports the window as unavailable
    // rather than opened.
    replies.erase("uiGo");
    ToolResult r = run("tamsel.screen", {{"screen", "settings"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "the Tamsel window isn't available right now");
}

// With no replies, each part reads as an empty object. The four reads always go in the order app,
// settings, automation, tweaks.
TEST_F(AppToolsTest, StateGathersThePartsWithoutTheToken) {
    ToolResult r = run("tamsel.state", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, R"({"app":{},"automation":{},"settings":{},"tweaks":{}})");
    EXPECT_EQ(sent, (std::vector<Sent>{{"uiState", {}}, {"getSettings", {}}, {"autoConfig", {}}, {"tweakStates", {}}}));

    // autoConfig is not JSON, so it becomes {}. auth_token is dropped from the settings, and the
    // other keys pass through.
    replies = {{"uiState", R"({"screen":"home"})"},
               {"getSettings", R"({"auth_token":"secret-token","voice":"fish"})"},
               {"autoConfig", "not json"},
               {"tweakStates", R"({"game_mode":true})"}};
    r = run("tamsel.state", {{"part", "all"}});
    EXPECT_EQ(r.detail, R"({"app":{"screen":"home"},"automation":{},"settings":{"voice":"fish"},"tweaks":{"game_mode":true}})");
    EXPECT_EQ(r.detail.find("secret-token"), std::string::npos);
    r = run("tamsel.state", {{"part", "settings"}});
    EXPECT_EQ(r.detail, R"({"settings":{"voice":"fish"}})");
    sent.clear();
    // An unknown part name, one with a leading blank, or a part that is not a string is refused
    // before anything is sent.
    for (const json& part : {json("tweak"), json(" app"), json(true), json(1)}) {
        r = run("tamsel.state", {{"part", part}});
        EXPECT_FALSE(r.ok) << part.dump();
        EXPECT_EQ(r.detail, "I can read what Tamsel is showing, its settings, its automation or its tweaks");
    }
    EXPECT_TRUE(sent.empty());
    // Part names match without regard to case.
    EXPECT_EQ(run("tamsel.state", {{"part", "App"}}).detail, R"({"app":{"screen":"home"}})");
}

// Each row gives the arguments, the settingSet reply, and the expected result and commands. A
// reply of 0 means accepted, empty means the UI is down, and any other code means refused. Any
// value that would loosen a guard is refused before sending. So is careful_mode with no value, a
// numeric 1, or the text true.
TEST_F(AppToolsTest, SettingsChangeOnlyTowardsCare) {
    struct Row {
        json args;
        std::string reply;
        bool ok;
        std::string detail;
        std::vector<Sent> sent;
    };
    // The same refusal text covers every loosening, whatever the key.
    const std::string loosen = "only the user can loosen that, in Tamsel's settings";
    const Row rows[] = {
        {{{"key", "careful_mode"}, {"value", true}}, "0", true, "careful_mode is now 1", {{"settingSet", {"careful_mode", "1"}}}},
        {{{"key", "allow_file_deletion"}, {"value", false}}, "0", true, "allow_file_deletion is now 0",
         {{"settingSet", {"allow_file_deletion", "0"}}}},
        {{{"key", "always_allow_shell"}, {"value", "no"}}, "0", true, "always_allow_shell is now no",
         {{"settingSet", {"always_allow_shell", "no"}}}},
        {{{"key", "careful_mode"}, {"value", false}}, "0", false, loosen, {}},
        {{{"key", "careful_mode"}}, "0", false, loosen, {}},
        {{{"key", "always_allow_send_email"}, {"value", "yes"}}, "0", false, loosen, {}},
        {{{"key", "always_allow_shell"}, {"value", 1}}, "0", false, loosen, {}},
        {{{"key", "allow_file_deletion"}, {"value", "true"}}, "0", false, loosen, {}},
        {{{"key", "auth_token"}, {"value", "x"}}, "0", false, "not a setting the assistant can change: auth_token", {}},
        {{{"key", "Voice"}, {"value", "x"}}, "0", false, "not a setting the assistant can change: Voice", {}},
        {{{"key", "voice"}, {"value", "fish"}}, "", false, "Tamsel isn't running its UI right now", {{"settingSet", {"voice", "fish"}}}},
        {{{"key", "voice"}, {"value", "fish"}}, "3", false, "Tamsel refused that value for voice", {{"settingSet", {"voice", "fish"}}}},
        {{{"key", "paused"}, {"value", 2.9}}, "0", true, "paused is now 2", {{"settingSet", {"paused", "2"}}}},
    };
    // replies is set per row, so the settingSet reply belongs to that row alone.
    for (const auto& row : rows) {
        sent.clear();
        replies["settingSet"] = row.reply;
        ToolResult r = run("tamsel.setting", row.args);
        EXPECT_EQ(r.ok, row.ok) << row.args.dump();
        EXPECT_EQ(r.detail, row.detail) << row.args.dump();
        EXPECT_EQ(sent, row.sent) << row.args.dump();
    }
}

// Values go to autoSet as the text argAsString makes, so 2.9 becomes 2 and true becomes 1. The
// replies read as for settings: 0 is accepted, empty means the UI is down, and 2 means refused.
// careful_mode is not an automation key, so nothing is sent for it.
TEST_F(AppToolsTest, AutomationSendsTheValueAsText) {
    const std::tuple<json, std::string, bool, std::string, std::vector<Sent>> rows[] = {
        {{{"key", "scan_every"}, {"value", 2.9}}, "0", true, "scan_every set to 2", {{"autoSet", {"scan_every", "2"}}}},
        {{{"key", "alerts"}, {"value", true}}, "0", true, "alerts set to 1", {{"autoSet", {"alerts", "1"}}}},
        {{{"key", "cleanup_cats"}, {"value", "temp,bin"}}, "2", false, "Tamsel refused that value for cleanup_cats",
         {{"autoSet", {"cleanup_cats", "temp,bin"}}}},
        {{{"key", "drives_low_pct"}, {"value", -3}}, "", false, "Tamsel isn't running its UI right now",
         {{"autoSet", {"drives_low_pct", "-3"}}}},
        {{{"key", "careful_mode"}, {"value", 1}}, "0", false, "not an automation setting: careful_mode", {}},
    };
    for (const auto& [args, reply, ok, detail, wantSent] : rows) {
        sent.clear();
        replies["autoSet"] = reply;
        ToolResult r = run("tamsel.automation", args);
        EXPECT_EQ(r.ok, ok) << args.dump();
        EXPECT_EQ(r.detail, detail) << args.dump();
        EXPECT_EQ(sent, wantSent) << args.dump();
    }
}

// Each switch first reads tweakStates to check that the id exists, then sends tweakSet with 1 or
// 0. Here a reply of 1 is success, unlike settings. A missing or null on means on, and off words
// match without regard to case.
TEST_F(AppToolsTest, TweaksSwitchKnownOnesAndReadTheReplyCode) {
    replies["tweakStates"] = R"({"game_mode":false,"visual_fx":true})";
    replies["tweakSet"] = "1";
    const std::tuple<json, std::string, std::string> rows[] = {
        {{{"id", "game_mode"}}, "1", "turned on game_mode"},
        {{{"id", "game_mode"}, {"on", false}}, "0", "turned off game_mode"},
        {{{"id", "game_mode"}, {"on", "off"}}, "0", "turned off game_mode"},
        {{{"id", "game_mode"}, {"on", "NO"}}, "0", "turned off game_mode"},
        {{{"id", "game_mode"}, {"on", "YES"}}, "1", "turned on game_mode"},
        {{{"id", "visual_fx"}, {"on", "yes"}}, "1", "turned on visual_fx"},
        {{{"id", "visual_fx"}, {"on", 1}}, "1", "turned on visual_fx"},
        {{{"id", "visual_fx"}, {"on", nullptr}}, "1", "turned on visual_fx"},
    };
    for (const auto& [args, state, detail] : rows) {
        sent.clear();
        ToolResult r = run("tamsel.tweak", args);
        EXPECT_TRUE(r.ok) << args.dump();
        EXPECT_EQ(r.detail, detail) << args.dump();
        const std::string id = args.at("id").get<std::string>();
        EXPECT_EQ(sent, (std::vector<Sent>{{"tweakStates", {}}, {"tweakSet", {id, state}}})) << args.dump();
    }

    // A tweakSet reply of 0 is a failure to change, and empty means the UI is down.
    replies["tweakSet"] = "0";
    EXPECT_EQ(run("tamsel.tweak", {{"id", "game_mode"}}).detail, "that tweak couldn't be changed");
    replies["tweakSet"] = "";
    EXPECT_EQ(run("tamsel.tweak", {{"id", "game_mode"}}).detail, "Tamsel isn't running its UI right now");

    replies["tweakSet"] = "1";
    // tweakStates may also be an array of objects with an id. A numeric id 7 matches the argument
    // 7.
    replies["tweakStates"] = R"([{"id":"storage_sense"},{"id":7}])";
    EXPECT_EQ(run("tamsel.tweak", {{"id", "storage_sense"}}).detail, "turned on storage_sense");
    EXPECT_EQ(run("tamsel.tweak", {{"id", 7}}).detail, "turned on 7");
    sent.clear();
    // If the id is not in the states, or the states are empty, not JSON, or not objects with ids,
    // the step is refused and no tweakSet goes out.
    for (const char* states : {R"({"game_mode":true})", "", "not json", "[1,2]", "true"}) {
        replies["tweakStates"] = states;
        ToolResult r = run("tamsel.tweak", {{"id", "gpu_scheduling"}});
        EXPECT_FALSE(r.ok) << states;
        EXPECT_EQ(r.detail, "Tamsel has no tweak called gpu_scheduling") << states;
    }
    EXPECT_FALSE(sentAnyChange());
    EXPECT_EQ(run("tamsel.tweak", json::object()).detail, "which tweak?");
}

// Both readings come through an AppToolPort held by appToolSeam for this scope. Its two lambdas
// return the current status and vitals text, so each loop pass only sets the string.
TEST_F(AppToolsTest, SecurityAndHardwareReadingsBecomeResults) {
    std::string status, vitals;
    ScopedSeam<AppToolPort> readings(appToolSeam(), {[&] { return status; }, [&] { return vitals; }});
    const std::string failed = "couldn't complete the security scan on this PC";
    // An error field, text that isn't JSON, empty text, or a report with an empty defender and a
    // null error all give the same failure.
    for (const char* text : {R"({"error":"scan_unavailable","code":-2})", "not json", "", R"({"defender":{},"error":null})"}) {
        status = text;
        std::string code;
        ToolResult r = executeAction(GuardrailSettings{}, test::act("security.scan"), code);
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.detail, failed) << text;
    }
    // A report whose lists are all empty gives the clean text.
    status = R"({"defender":{"realtime":true},"detections":[],"files":[],"startup":[]})";
    std::string code;
    ToolResult r = executeAction(GuardrailSettings{}, test::act("security.scan"), code);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "no threats or risky files found - the PC looks clean.");

    // Empty, non-JSON, cut-off or invalid UTF-8 vitals all fail with one text.
    for (const char* text : {"", "not json", "{\"cpu\":", "\xff"}) {
        vitals = text;
        r = run("hw.monitor", json::object());
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.detail, "couldn't read the hardware sensors right now") << text;
    }
    // Valid vitals are passed back exactly as read, and null arguments are accepted.
    vitals = R"({"cpu":12.5,"ram":40})";
    r = run("hw.monitor", nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, vitals);
}

// Whatever the plan sends, each tool answers with a failure text or its
// default, and nothing that changes the program is sent.
TEST_F(AppToolsTest, BadArgumentsChangeNothing) {
    // Replies that would accept any change are set, so only the tools' own argument checks can
    // stop a change.
    replies = {{"settingSet", "0"}, {"autoSet", "0"}, {"tweakSet", "1"}, {"tweakStates", R"({"game_mode":true})"}};
    // Non-object arguments, wrong types, control bytes and invalid UTF-8 bytes.
    const json bad[] = {json::object(),
                        nullptr,
                        json::array(),
                        7,
                        "x",
                        {{"key", 5}, {"value", json::array()}, {"id", false}, {"screen", json::object()}},
                        {{"key", "voice\x01"}, {"id", "game_mode\n"}, {"screen", "\x01\x02"}, {"part", "\x7f"}},
                        {{"key", "\xff\xfe"}, {"id", "\xc3"}, {"screen", "set\xfftings"}, {"part", "\xff"}}};
    // Each of the four tools that can change the program must fail with a non-empty, valid UTF-8
    // text and send no change. tamsel.state succeeds unless a part is given, because every part
    // here is one it refuses.
    for (const json& args : bad) {
        for (const char* tool : {"tamsel.screen", "tamsel.setting", "tamsel.automation", "tamsel.tweak"}) {
            sent.clear();
            ToolResult r = run(tool, args);
            EXPECT_FALSE(r.ok) << tool << " " << args.dump(-1, ' ', true);
            EXPECT_FALSE(r.detail.empty()) << tool;
            EXPECT_EQ(makeValidUtf8(r.detail), r.detail) << tool;
            EXPECT_FALSE(sentAnyChange()) << tool << " " << args.dump(-1, ' ', true);
        }
        ToolResult state = run("tamsel.state", args);
        const bool hasPart = args.is_object() && args.contains("part");
        EXPECT_EQ(state.ok, !hasPart) << args.dump(-1, ' ', true);
    }
}

}  // namespace
}  // namespace tamsel
