// Arguments that take one of a fixed set of values: for each value, the
// question the user hears names what the tool then does; a value the tool
// does not know is refused, unasked, and nothing is done. Every step goes
// through the real plan executor, every step asked, over fakes that record
// what was done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/actions.h"
#include "agent/executor.h"
#include "base/settings.h"
#include "base/text.h"
#include "tools/app_tools.h"
#include "tools/desktop_tools.h"
#include "tools/fake_windows.h"
#include "tools/reminder_scope.h"
#include "tools/windows_tools.h"

namespace tamsel {
namespace {

using nlohmann::json;

// effect() reads a "/setactive" call naming this value as "plan high"; any value it does not know
// is written out as "plan <guid>".
constexpr const char* kHighGuid = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
// effect() reads a "/setactive" call naming this value as "plan saver".
constexpr const char* kSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";

// Gives the word the rows expect after "media ", so "prev" and "previous" both show as "media
// previous"; "?" is returned only for a value outside the six cases.
const char* mediaWord(MediaCommand c) {
    switch (c) {
        case MediaCommand::play: return "play";
        case MediaCommand::pause: return "pause";
        case MediaCommand::playPause: return "playpause";
        case MediaCommand::next: return "next";
        case MediaCommand::previous: return "previous";
        case MediaCommand::stop: return "stop";
    }
    return "?";
}

// The sound, the media session and the shell, each recording what it was
// made to do.
struct RecordingDesktop {
    // Each change the tools made, in the order they made it; effect() reads it after the fakes it
    // reads first.
    std::vector<std::string> did;
    // The rows count on this start: "up" leaves "level 60" and "down" leaves "level 40", so
    // fresh() puts it back to 0.5 before every row.
    float level = 0.5f;
    bool muted = false;

    // Each port captures this, so the fixture clears the seam in its destructor before the
    // recorder goes away.
    DesktopPort ports() {
        DesktopPort p;
        p.openVolume = [this] {
            VolumeAccess v;
            v.reach = VolumeReach::ok;
            // Reads report the current state and are not recorded; only the setters add to did.
            v.control.muted = [this] { return std::optional<bool>(muted); };
            v.control.setMute = [this](bool mute) {
                did.push_back(mute ? "mute" : "unmute");
                muted = mute;
                return true;
            };
            v.control.level = [this] { return std::optional<float>(level); };
            v.control.setLevel = [this](float l) {
                // Rounded rather than cut off: a level of 0.6f times 100 may come out a hair under
                // or over 60, and lround gives "level 60" either way.
                did.push_back("level " + std::to_string(static_cast<int>(std::lround(l * 100))));
                level = l;
                return true;
            };
            return v;
        };
        p.openMediaSession = [this] {
            MediaSessionAccess a;
            a.reach = MediaSessionAccess::Reach::ok;
            // The session always reports playing and every command succeeds, so a media row
            // depends only on which command was sent.
            a.state = PlaybackState::playing;
            a.send = [this](MediaCommand c) {
                did.push_back(std::string("media ") + mediaWord(c));
                return std::optional<bool>(true);
            };
            return a;
        };
        // Records the target in UTF-8, e.g. "open spotify:search:jazz" for music.play on Spotify.
        p.shellOpen = [this](const std::wstring& target) {
            did.push_back("open " + wideTextToUtf8(target));
            return true;
        };
        return p;
    }
};

// One step to run and what must come of it; a row with an empty asked is a value that must be
// refused.
struct Row {
    std::string tool;
    json args;
    // A part of the question the user hears; empty for a value the tool does
    // not know, which is refused without a question.
    std::string asked;
    // What was done, every change in order; empty when nothing may be.
    std::string effect;
    // The effect is a part of what was done, not all of it.
    bool partial = false;
};

// Every family of tools over its fakes, and one step at a time through the
// executor with every step asked and every question answered yes.
class ToolValuesTest : public ::testing::Test {
protected:
    // windows is declared before installedWindows, so the fake already exists when it is handed
    // over here.
    ToolValuesTest() : installedWindows(windows) {
        ToolRegistry::registerDesktopTools();
        ToolRegistry::registerAppTools();
        ToolRegistry::registerReminderTools();
        desktopSeam().install(desktop.ports());
        AppToolHooks hooks;
        // Every bridge call is recorded; the canned replies report game mode off and let each set
        // succeed, and anything else gets an empty object.
        hooks.call = [this](const std::string& name, const std::vector<std::string>& args) {
            std::string line = "bridge " + name;
            for (const auto& a : args) line += " " + a;
            bridge.push_back(line);
            if (name == "tweakStates") return std::string(R"({"game_mode":{"on":false}})");
            if (name == "tweakSet") return std::string("1");
            if (name == "settingSet" || name == "autoSet") return std::string("0");
            return std::string("{}");
        };
        setAppToolHooks(hooks);
        windows.elevated = true;
    }
    // The hooks and the desktop ports capture this, so both are taken down before the members they
    // point at are destroyed.
    ~ToolValuesTest() override {
        setAppToolHooks({});
        desktopSeam().reset();
    }

    // What the fakes were made to do, in words.
    std::string effect() const {
        // add drops a line equal to the one just before it, so a change recorded twice in a row
        // counts once.
        std::vector<std::string> done;
        auto add = [&](std::string line) {
            if (done.empty() || done.back() != line) done.push_back(std::move(line));
        };
        // Lines are grouped by fake (plans, runs, snaps, keys, registry, desktop, bridge,
        // reminders), so order holds within a fake, not across them.
        for (const auto& call : windows.powercfgCalls) {
            // Only switching plans counts; "/setactive " is 11 characters, so for "/setactive X
            // rest" the id is X, and with no later blank it runs to the end.
            if (call.rfind("/setactive ", 0) != 0) continue;
            const std::string guid = call.substr(11, call.find(' ', 11) - 11);
            add(guid == kBalancedPlanGuid ? "plan balanced"
                : guid == kHighGuid       ? "plan high"
                : guid == kSaverGuid      ? "plan saver"
                : guid == kOwnUltimatePlanGuid ? "plan ultimate"
                                               : "plan " + guid);
        }
        for (const auto& run : windows.runs) {
            std::string line = "run " + run.program;
            for (const auto& a : run.args) line += " " + a;
            add(line);
        }
        for (const auto& s : windows.snaps) add("snap " + s);
        // Keys are written as numbers, e.g. the next virtual desktop shows as "desktop key 39".
        for (auto k : windows.keys) add(std::string("desktop key ").append(std::to_string(k)));
        for (const auto& change : windows.registryChanges) {
            // The backups a change keeps are not what the user asked for.
            if (change.find(kTweakBackupKey) != std::string::npos) continue;
            // The value's name is the text after the last backslash, e.g. "set AppsUseLightTheme".
            const std::string name = change.substr(change.rfind('\\') + 1);
            const bool set = change.rfind("set ", 0) == 0;
            std::string line = (set ? "set " : "delete ") + name;
            // A set value that reads as a DWORD gets "=<number>" appended, giving "set
            // AppsUseLightTheme=0"; any other value is named bare.
            for (const auto& [key, value] : windows.values)
                if (set && change == "set " + test::FakeWindows::where(std::get<0>(key), std::get<1>(key), std::get<2>(key)))
                    if (auto dword = asDword(value)) line.append("=").append(std::to_string(*dword));
            add(line);
        }
        for (const auto& d : desktop.did) add(d);
        // Reading the tweak states changes nothing, so only the other bridge calls count.
        for (const auto& b : bridge)
            if (b.rfind("bridge tweakStates", 0) != 0) add(b);
        // Reminders are read back from the store, with the weekday added for weekly ones, e.g.
        // "reminder weekly 5".
        for (const auto& r : test::storedReminders()) {
            std::string line = "reminder ";
            line += r.kind;
            if (r.kind == "weekly") line.append(" ").append(std::to_string(r.weekday));
            add(line);
        }
        std::string text;
        // Joined with "; ", the form every row's effect is written in.
        for (const auto& d : done) text += (text.empty() ? "" : "; ") + d;
        return text;
    }

    // What the user would have heard during one step: each question, each line said, and how the
    // run ended.
    struct Heard {
        std::vector<std::string> questions;
        std::vector<std::string> said;
        AgentRunOutcome outcome;
    };

    // careful_mode makes the step ask first, and every question is answered "yes", so a step asks
    // and then does its work, or is refused without a question.
    Heard runStep(const std::string& tool, const json& args) {
        Heard heard;
        AgentRunContext ctx;
        ctx.guardrails.careful_mode = true;
        ctx.say = [&](const std::string& line) { heard.said.push_back(line); };
        ctx.ask = [&](const std::string& prompt, std::int32_t) {
            heard.questions.push_back(prompt);
            return std::string("yes");
        };
        AgentPlan plan;
        plan.ok = true;
        plan.plan.push_back(test::act(tool, args));
        heard.outcome = runAgentPlan(ctx, plan, 1);
        return heard;
    }

    // A refused value must ask nothing, change nothing, and say its refusal; front() is read only
    // in the failure message, which is built only when a question was asked.
    void check(const Row& row) {
        const std::string where = row.tool + " " + row.args.dump();
        const Heard heard = runStep(row.tool, row.args);
        const std::string done = effect();
        if (row.asked.empty()) {
            EXPECT_TRUE(heard.questions.empty()) << where << " asked: " << heard.questions.front();
            EXPECT_EQ(done, "") << where;
            EXPECT_FALSE(heard.outcome.detail.empty()) << where << " was not refused";
            // The refusal is said: what the tool can do instead.
            EXPECT_NE(std::find(heard.said.begin(), heard.said.end(), heard.outcome.detail), heard.said.end())
                << where << " refused with: " << heard.outcome.detail;
        } else {
            // Exactly one question per step; otherwise questions[0] below would not be the step's
            // own.
            ASSERT_EQ(heard.questions.size(), 1u) << where;
            EXPECT_NE(heard.questions[0].find(row.asked), std::string::npos)
                << where << " asked: " << heard.questions[0] << " (not: " << row.asked << ")";
            // A partial row checks only a part, e.g. turbo's "plan ultimate; set ", which is
            // followed by registry values it also sets.
            if (row.partial)
                EXPECT_NE(done.find(row.effect), std::string::npos) << where << " did: " << done;
            else
                EXPECT_EQ(done, row.effect) << where << " asked: " << heard.questions[0];
        }
    }

    // Run before every row so one row's changes cannot count toward the next.
    void fresh();

    // Declaration order matters: windows must be declared before installedWindows, which is built
    // from it.
    test::ScopedToolRegistry registry;
    test::ScopedReminders reminders;
    test::FakeWindows windows;
    test::ScopedFakeWindows installedWindows;
    RecordingDesktop desktop;
    std::vector<std::string> bridge;
};

// The service name the service rows share; with() adds the action to a copy.
const json kSpooler = {{"name", "print spooler"}};

// base is taken by value, so kSpooler stays as it is.
json with(json base, const char* key, const json& value) {
    base[key] = value;
    return base;
}

// Each tool's values; a row with empty asked and effect is a word the tool must refuse.
std::vector<Row> valueRows() {
    // With no plan given, the power plan tool asks for and sets the balanced plan.
    const json none = json::object();
    return {
        // Power plans, by any of their names.
        {"win.powerPlan", {{"plan", "balanced"}}, "balanced power plan", "plan balanced"},
        {"win.powerPlan", {{"plan", "high"}}, "high performance power plan", "plan high"},
        {"win.powerPlan", {{"plan", "performance"}}, "high performance power plan", "plan high"},
        {"win.powerPlan", {{"plan", "High Performance"}}, "high performance power plan", "plan high"},
        {"win.powerPlan", {{"plan", "saver"}}, "power saver plan", "plan saver"},
        {"win.powerPlan", {{"plan", "battery"}}, "power saver plan", "plan saver"},
        {"win.powerPlan", {{"plan", "power saver"}}, "power saver plan", "plan saver"},
        {"win.powerPlan", {{"plan", "ultimate"}}, "ultimate performance power plan", "plan ultimate"},
        {"win.powerPlan", {{"plan", "ultimate performance"}}, "ultimate performance power plan", "plan ultimate"},
        {"win.powerPlan", none, "balanced power plan", "plan balanced"},
        {"win.powerPlan", {{"plan", "gaming"}}, "", ""},
        // Turbo.
        {"win.turbo", {{"state", "on"}}, "turbo mode on", "plan ultimate; set ", true},
        {"win.turbo", {{"state", "off"}}, "turbo mode off", "plan balanced; set ", true},
        {"win.turbo", {{"state", "max"}}, "", ""},
        // The theme.
        {"win.theme", {{"mode", "dark"}}, "dark mode", "set AppsUseLightTheme=0; set SystemUsesLightTheme=0"},
        {"win.theme", {{"mode", "light"}}, "light mode", "set AppsUseLightTheme=1; set SystemUsesLightTheme=1"},
        {"win.theme", {{"mode", "blue"}}, "", ""},
        // Snapping the window in front.
        {"win.snapWindow", {{"position", "left"}}, "snap the window to the left", "snap left"},
        {"win.snapWindow", {{"position", "right"}}, "snap the window to the right", "snap right"},
        {"win.snapWindow", {{"position", "top"}}, "snap the window to the top", "snap top"},
        {"win.snapWindow", {{"position", "bottom"}}, "snap the window to the bottom", "snap bottom"},
        {"win.snapWindow", {{"position", "center"}}, "fill the screen", "snap center"},
        {"win.snapWindow", {{"position", "maximize"}}, "maximize the window", "snap maximize"},
        {"win.snapWindow", {{"position", "minimize"}}, "minimize the window", "snap minimize"},
        {"win.snapWindow", {{"position", "close"}}, "", ""},
        // Virtual desktops.
        {"win.virtualDesktop", {{"action", "next"}}, "next virtual desktop", "desktop key 39"},
        {"win.virtualDesktop", {{"action", "previous"}}, "previous virtual desktop", "desktop key 37"},
        {"win.virtualDesktop", {{"action", "new"}}, "new virtual desktop", "desktop key 68"},
        {"win.virtualDesktop", {{"action", "close"}}, "", ""},
        // The system scans.
        {"win.systemScan", {{"kind", "sfc"}}, "scan your system files", "run sfc.exe /scannow"},
        {"win.systemScan", {{"kind", "dism"}}, "repair the Windows image",
         "run Dism.exe /Online /Cleanup-Image /RestoreHealth"},
        {"win.systemScan", {{"kind", "chkdsk"}}, "", ""},
        // Services: what is done to which.
        {"win.service", with(kSpooler, "action", "start"), "start the print spooler", "run sc.exe start Spooler"},
        {"win.service", with(kSpooler, "action", "stop"), "stop the print spooler", "run sc.exe stop Spooler"},
        {"win.service", with(kSpooler, "action", "restart"), "restart the print spooler",
         "run sc.exe stop Spooler; run sc.exe start Spooler"},
        {"win.service", with(kSpooler, "action", "enable"), "", ""},
        {"win.service", with(kSpooler, "action", "Disable"), "", ""},
        {"win.service", {{"name", "windows update"}, {"action", "stop"}}, "stop windows update",
         "run sc.exe stop wuauserv"},
        {"win.service", {{"name", "Spooler"}, {"action", "stop"}}, "", ""},
        // Sound.
        {"sys.volume", {{"action", "mute"}}, "mute the sound", "mute"},
        {"sys.volume", {{"action", "unmute"}}, "turn the sound back on", "unmute"},
        {"sys.volume", {{"action", "up"}}, "turn the volume up", "unmute; level 60"},
        {"sys.volume", {{"action", "down"}}, "turn the volume down", "level 40"},
        {"sys.volume", {{"action", "set"}, {"percent", 30}}, "set the volume to 30 percent", "unmute; level 30"},
        {"sys.volume", {{"action", "max"}}, "", ""},
        // Media.
        {"sys.media", {{"action", "play"}}, "press play", "media play"},
        {"sys.media", {{"action", "pause"}}, "pause what's playing", "media pause"},
        {"sys.media", {{"action", "playpause"}}, "play or pause", "media playpause"},
        {"sys.media", {{"action", "next"}}, "next track", "media next"},
        {"sys.media", {{"action", "prev"}}, "previous track", "media previous"},
        {"sys.media", {{"action", "previous"}}, "previous track", "media previous"},
        {"sys.media", {{"action", "stop"}}, "stop what's playing", "media stop"},
        {"sys.media", {{"action", "rewind"}}, "", ""},
        // Where music plays.
        {"music.play", {{"query", "jazz"}, {"app", "spotify"}}, "on Spotify", "open spotify:search:jazz"},
        {"music.play", {{"query", "jazz"}, {"app", "youtube"}}, "on YouTube",
         "open https://www.youtube.com/results?search_query=jazz"},
        {"music.play", {{"query", "jazz"}, {"app", "soundcloud"}}, "", ""},
        // The program's own state and tweaks.
        {"tamsel.state", {{"part", "all"}}, "what Tamsel is showing",
         "bridge uiState; bridge getSettings; bridge autoConfig"},
        {"tamsel.state", {{"part", "app"}}, "what Tamsel is showing", "bridge uiState"},
        {"tamsel.state", {{"part", "settings"}}, "Tamsel's settings", "bridge getSettings"},
        {"tamsel.state", {{"part", "automation"}}, "Tamsel's automation", "bridge autoConfig"},
        {"tamsel.state", {{"part", "tweaks"}}, "Tamsel's tweaks", ""},
        {"tamsel.state", {{"part", "history"}}, "", ""},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", "on"}}, "turn on Tamsel's game mode", "bridge tweakSet game_mode 1"},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", "yes"}}, "turn on Tamsel's game mode", "bridge tweakSet game_mode 1"},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", true}}, "turn on Tamsel's game mode", "bridge tweakSet game_mode 1"},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", "off"}}, "turn off Tamsel's game mode", "bridge tweakSet game_mode 0"},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", "no"}}, "turn off Tamsel's game mode", "bridge tweakSet game_mode 0"},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", false}}, "turn off Tamsel's game mode", "bridge tweakSet game_mode 0"},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", "1"}}, "turn on Tamsel's game mode", "bridge tweakSet game_mode 1"},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", "0"}}, "turn off Tamsel's game mode", "bridge tweakSet game_mode 0"},
        {"tamsel.tweak", {{"id", "game_mode"}, {"on", "enable"}}, "", ""},
        // Reminders: how often, and on which day.
        {"reminder.create", {{"text", "stretch"}, {"kind", "once"}}, "remind you to stretch at 9:00 AM", "reminder once"},
        {"reminder.create", {{"text", "stretch"}, {"kind", "daily"}}, "every day at 9:00 AM", "reminder daily"},
        {"reminder.create", {{"text", "stretch"}, {"kind", "weekly"}, {"weekday", "monday"}}, "every Monday at 9:00 AM",
         "reminder weekly 1"},
        {"reminder.create", {{"text", "stretch"}, {"kind", "weekly"}, {"weekday", "Fri"}}, "every Friday at 9:00 AM",
         "reminder weekly 5"},
        {"reminder.create", {{"text", "stretch"}, {"kind", "weekly"}, {"weekday", 3}}, "every Wednesday at 9:00 AM",
         "reminder weekly 3"},
        {"reminder.create", {{"text", "stretch"}, {"kind", "hourly"}}, "", ""},
        {"reminder.create", {{"text", "stretch"}, {"kind", "weekly"}, {"weekday", "someday"}}, "", ""},
        {"reminder.create", {{"text", "stretch"}, {"kind", "weekly"}, {"weekday", 9}}, "", ""},
    };
}

// Every row on a clean slate: the fakes' records, the plan, the theme and
// the reminders.
void ToolValuesTest::fresh() {
    // A fresh fake drops every record of the last row; elevated is set again as the constructor
    // sets it.
    windows = test::FakeWindows{};
    windows.elevated = true;
    desktop.did.clear();
    desktop.level = 0.5f;
    desktop.muted = false;
    bridge.clear();
    // Removing the file and resetting the store leaves storedReminders() empty, so only this row's
    // reminder shows in effect().
    std::filesystem::remove(reminders.file());
    resetReminderStore();
}

TEST_F(ToolValuesTest, EachValueIsAskedAsItIsDoneAndAnUnknownOneIsRefused) {
    // Each row is checked on its own clean slate.
    for (const Row& row : valueRows()) {
        fresh();
        check(row);
    }
}

// What the other arguments of a step are while one of them is tried.
json baseArgs(const std::string& tool, const std::string& key) {
    // For services, trying the name goes with a stop, and trying the action goes with the print
    // spooler; a weekday comes with a weekly kind, since the day belongs to it.
    if (tool == "win.service") return key == "name" ? json{{"action", "stop"}} : kSpooler;
    if (tool == "music.play") return {{"query", "jazz"}};
    if (tool == "tamsel.tweak") return {{"id", "game_mode"}};
    if (tool == "reminder.create") return key == "weekday" ? json{{"text", "stretch"}, {"kind", "weekly"}} : json{{"text", "stretch"}};
    return json::object();
}

// Turns an id into the words of the question, e.g. "game_mode" into "game mode".
std::string inWords(std::string id) {
    std::replace(id.begin(), id.end(), '_', ' ');
    return id;
}

// A row for a word of a set of names (the tweaks, Tamsel's settings and
// screens, the services, the days), where the question names the name.
std::optional<Row> nameRow(const std::string& tool, const std::string& key, const std::string& word) {
    // Returns nullopt when the word is not a known name, so the caller reports it as unchecked.
    json args = with(baseArgs(tool, key), key.c_str(), word);
    if (tool == "win.tweak" || tool == "win.revert") {
        const TweakTableRow* row = findWindowsTweak(word);
        if (!row) return std::nullopt;
        const std::string verb = tool == "win.tweak" ? "apply the " : "undo the ";
        // Partial: the effect only needs to include the tweak's registry value name.
        return Row{tool, args, verb + inWords(word) + " tweak", row->valueName, true};
    }
    if (tool == "tamsel.setting" || tool == "tamsel.automation") {
        // The value tried is "1" when loosensPermission holds for the word from "0", and "0"
        // otherwise; the question and the bridge call must both match it.
        const std::string value = loosensPermission(word, "0") ? "1" : "0";
        args["value"] = value;
        const std::string where = tool == "tamsel.setting" ? "Tamsel's settings" : "Tamsel's automation";
        return Row{tool, args, "set " + inWords(word) + " to " + (value == "1" ? "on" : "off") + " in " + where,
                   std::string("bridge ") + (tool == "tamsel.setting" ? "settingSet " : "autoSet ") + word + " " + value};
    }
    if (tool == "tamsel.screen") {
        const AppScreen* screen = findAppScreen(word);
        if (!screen) return std::nullopt;
        return Row{tool, args, std::string("open Tamsel's ") + screen->label + " screen",
                   std::string("bridge uiGo ") + screen->id};
    }
    // The question must repeat the service word, and the effect must include a stop through
    // sc.exe.
    if (tool == "win.service" && key == "name") return Row{tool, args, word, "run sc.exe stop ", true};
    if (tool == "reminder.create" && key == "weekday") {
        const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
        // Index i is the weekday number, starting with Sunday at 0; a word matches by its digit or
        // as a prefix of the lowercased day, so "fri" gives "every Friday" and "reminder weekly
        // 5".
        for (int i = 0; i < 7; ++i)
            if (word == std::to_string(i) || lowerAscii(days[i]).rfind(word, 0) == 0)
                return Row{tool, args, std::string("every ") + days[i], "reminder weekly " + std::to_string(i)};
    }
    return std::nullopt;
}

// Over the registry, not a list of its own: every tool that takes an
// argument of a fixed set of values, each word of the set and one it does
// not know. A word with neither a row above nor a name rule fails here, so a
// new word or a new such tool cannot go unchecked.
TEST_F(ToolValuesTest, EveryWordOfEveryRegisteredSetIsAskedAsItIsDone) {
    // Registers more tool families beside the fixture's own, so every set of values in the
    // registry is walked.
    ToolRegistry::registerTamselTools();
    ToolRegistry::registerSecurityTools();
    ToolRegistry::registerHardwareTools();
    ToolRegistry::registerScreenReadingTools();
    const std::vector<Row> rows = valueRows();
    std::size_t sets = 0;
    for (const auto& [name, spec] : ToolRegistry::instance()) {
        // Only tools that list their values are checked; each must also refuse words outside them.
        if (spec.choices.empty()) continue;
        EXPECT_TRUE(spec.refuses) << name << " names its values but refuses none";
        for (const ArgChoice& choice : spec.choices) {
            ++sets;
            EXPECT_FALSE(choice.words.empty()) << name;
            // "sideways" must be refused both by argumentRefusal and by a real run through the
            // executor.
            const json unknown = with(baseArgs(name, choice.key), choice.key.c_str(), "sideways");
            EXPECT_FALSE(argumentRefusal(spec, unknown).empty()) << name << " " << unknown.dump();
            fresh();
            check({name, unknown, "", ""});
            for (const std::string& word : choice.words) {
                SCOPED_TRACE(name + " " + choice.key + "=" + word);
                std::optional<Row> row;
                // A value row is used when its tool, key and word match and it is not a refusal
                // row; if several match, the last one wins.
                for (const Row& r : rows)
                    if (r.tool == name && !r.asked.empty() && r.args.contains(choice.key) &&
                        argWord(r.args, choice.key.c_str(), "") == word)
                        row = r;
                // With no value row, the word is read as a name; a word with neither fails below.
                if (!row) row = nameRow(name, choice.key, word);
                if (!row) {
                    ADD_FAILURE() << "no row says what " << name << " does with " << choice.key << " " << word;
                    continue;
                }
                // Each word the tool lists must pass the argument check before its run is checked.
                EXPECT_EQ(argumentRefusal(spec, row->args), "") << row->args.dump();
                fresh();
                check(*row);
            }
        }
    }
    // The registry held the sets: the service's two, the power plans, the
    // tweaks, Tamsel's screens, settings and parts, the reminders' two and
    // the rest.
    EXPECT_GE(sets, 20u);
}

}  // namespace
}  // namespace tamsel
