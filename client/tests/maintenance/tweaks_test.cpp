// The quick tweaks over a registry held in a map, and the power-plan rules
// over a recording powercfg.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "maintenance/fake_powercfg.h"
#include "maintenance/tweaks.h"

namespace tamsel {
namespace {

// Serves the reads, writes and powercfg calls of TweakSeams from memory. Reads come from values,
// keyed by row name. Writes are logged as name=value and stored back. Rows in refused fail their
// write without either.
struct FakeRegistry {
    std::map<std::string, TweakValueRead> values;  // by row name
    std::vector<std::string> refused;              // rows whose write fails
    std::vector<std::string> writes;
    test::FakePowercfg powercfg;

    TweakSeams seams() {
        TweakSeams s;
        // A row with no stored value reads as a default TweakValueRead, which the first test shows
        // counts as off for every row but game_mode.
        s.read = [this](const QuickTweak& row) {
            auto it = values.find(row.name);
            return it == values.end() ? TweakValueRead{} : it->second;
        };
        s.write = [this](const QuickTweak& row, std::uint32_t value) {
            if (std::find(refused.begin(), refused.end(), row.name) != refused.end()) return false;
            writes.push_back(std::string(row.name) + "=" + std::to_string(value));
            // Stored as an existing DWORD so a later read in the same test sees the write.
            values[row.name] = {true, true, kRegDword, value};
            return true;
        };
        // Every seams() call shares this object's powercfg, whose commands list records each call.
        s.powercfg = powercfg.runner();
        return s;
    }
};

TEST(Tweaks, StatesWithNoValues) {
    FakeRegistry reg;
    EXPECT_EQ(tweakStates(reg.seams()),
              "{\"game_mode\":true,\"game_dvr\":false,\"visual_fx\":false,\"transparency\":false,"
              "\"storage_sense\":false,\"gpu_scheduling\":false,\"background_apps\":false,"
              "\"network_throttling\":false,\"foreground_priority\":false,\"ultimate_power\":false}");
}

TEST(Tweaks, WhatAReadCounts) {
    // Row 2 of the table, the visual_fx row by the order of the states JSON.
    const QuickTweak& visual = quickTweakTable()[2];  // on 2, reset 0
    struct Case {
        const char* what;
        TweakValueRead read;
        std::uint32_t value;
    };
    // Only the first case, with both flags set and type kRegDword, yields its stored value. Every
    // other case yields 0, even those whose value reads 2. A wrong type, a missing key or value,
    // or the second flag false all read as off.
    const Case cases[] = {
        {"a DWORD", {true, true, kRegDword, 2}, 2},
        {"no key", {false, false, 0, 2}, 0},
        {"no value", {true, false, 0, 0}, 0},
        {"text of the right name (REG_SZ)", {true, true, 1, 2}, 0},
        {"longer data", {true, false, kRegDword, 2}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(effectiveTweakValue(visual, c.read), c.value) << c.what;

    FakeRegistry reg;
    reg.values["visual_fx"] = {true, true, 1 /* REG_SZ */, 2};
    // game_dvr reading on with DWORD 0 shows that its on value is 0, unlike visual_fx's 2.
    reg.values["game_dvr"] = {true, true, kRegDword, 0};
    auto states = nlohmann::json::parse(tweakStates(reg.seams()));
    EXPECT_EQ(states["visual_fx"], false);
    EXPECT_EQ(states["game_dvr"], true);
}

TEST(Tweaks, SetWritesOnOrOffValues) {
    FakeRegistry reg;
    // Switching on writes each row's on value, and any non-zero argument counts as on: 7 writes 38
    // for foreground_priority. network_throttling writes 4294967295 on and 10 off.
    EXPECT_EQ(tweakSet(reg.seams(), "network_throttling", 1), 1);
    EXPECT_EQ(tweakSet(reg.seams(), "network_throttling", 0), 1);
    EXPECT_EQ(tweakSet(reg.seams(), "foreground_priority", 7), 1);
    EXPECT_EQ(reg.writes, (std::vector<std::string>{"network_throttling=4294967295", "network_throttling=10",
                                                    "foreground_priority=38"}));
    reg.writes.clear();
    // Names match exactly: other letter case, an empty name, a trailing blank or an unknown name
    // change nothing, answer 0 and call no powercfg.
    for (const char* name : {"GAME_MODE", "", "game_mode ", "nope"}) EXPECT_EQ(tweakSet(reg.seams(), name, 1), 0) << name;
    EXPECT_TRUE(reg.writes.empty());
    EXPECT_TRUE(reg.powercfg.commands.empty());
    reg.refused = {"gpu_scheduling"};
    // A refused write answers 0.
    EXPECT_EQ(tweakSet(reg.seams(), "gpu_scheduling", 1), 0);
}

TEST(Tweaks, UltimatePowerSwitch) {
    FakeRegistry reg;
    // Off is a /setactive of a fixed scheme followed by /getactivescheme to confirm the change.
    EXPECT_EQ(tweakSet(reg.seams(), "ultimate_power", 0), 1);
    EXPECT_EQ(reg.powercfg.commands, (std::vector<std::string>{"/setactive 381b4222-f694-41f0-9685-ff5bb260df2e @8000",
                                                               "/getactivescheme @8000"}));
    reg.powercfg.commands.clear();
    // On first copies the source scheme under this program's own GUID, then activates the copy and
    // reads the active scheme back.
    EXPECT_EQ(tweakSet(reg.seams(), "ultimate_power", 1), 1);
    const std::string own = kOwnUltimatePlanGuid;
    EXPECT_EQ(reg.powercfg.commands,
              (std::vector<std::string>{"-duplicatescheme e9a42b02-d5df-448d-aa00-03f14749eb61 " + own + " @8000",
                                        "/setactive " + own + " @8000", "/getactivescheme @8000"}));
    // When powercfg cannot start, the switch answers 0.
    reg.powercfg.startable = false;
    EXPECT_EQ(tweakSet(reg.seams(), "ultimate_power", 1), 0);
}

// powercfg starts but refuses (exit 1), or succeeds and Windows names another
// plan as active: the switch answers 0 either way.
TEST(Tweaks, UltimatePowerSwitchAnswersWhatIsActive) {
    const std::string own = kOwnUltimatePlanGuid;
    const std::string balanced = kBalancedPlanGuid;
    // A failed -duplicatescheme alone still answers 1 when activation and the check pass; a failed
    // /setactive or /getactivescheme answers 0.
    struct Case {
        const char* what;
        std::int64_t on;
        std::vector<std::string> failing;
        bool keepsPlan;  // /setactive succeeds but the active plan stays
        int answer;
    } cases[] = {
        {"switched on", 1, {}, false, 1},
        {"activation refused", 1, {"/setactive " + own}, false, 0},
        {"copy refused, activation fine", 1, {"-duplicatescheme " + std::string(kUltimatePlanGuid) + " " + own}, false, 1},
        {"active plan unchanged", 1, {}, true, 0},
        {"active plan unreadable", 1, {"/getactivescheme"}, false, 0},
        {"switched off", 0, {}, false, 1},
        {"Balanced refused", 0, {"/setactive " + balanced}, false, 0},
        {"off, plan unchanged", 0, {}, true, 0},
    };
    for (const Case& c : cases) {
        FakeRegistry reg;
        reg.powercfg.failing = c.failing;
        // The fake starts on the opposite plan, so the check of the active plan passes only if the
        // switch really moved it.
        reg.powercfg.activeScheme =
            "Power Scheme GUID: " + (c.on ? balanced : own) + "  (before)";
        TweakSeams seams = reg.seams();
        // Wraps the fake so every call puts the previous active scheme back. /setactive then
        // reports success, but /getactivescheme still names the plan from before.
        if (c.keepsPlan) {
            PowercfgRunner real = seams.powercfg;
            seams.powercfg = [real, &reg](const std::string& args, std::uint32_t ms, std::string* out) {
                std::string before = reg.powercfg.activeScheme;
                bool ok = real(args, ms, out);
                reg.powercfg.activeScheme = before;
                return ok;
            };
        }
        EXPECT_EQ(tweakSet(seams, "ultimate_power", c.on), c.answer) << c.what;
    }
}

TEST(Tweaks, ResetCountsEveryStep) {
    FakeRegistry reg;
    // 10 steps: 9 registry rows plus one power-plan activation. With three rows refused there are
    // 6 writes plus 1 power step, 7, and only 6 once powercfg cannot start.
    EXPECT_EQ(tweakReset(reg.seams()), 10);
    EXPECT_EQ(reg.writes.front(), "game_mode=1");
    EXPECT_EQ(reg.writes.back(), "foreground_priority=2");
    EXPECT_EQ(reg.powercfg.commands.back(), "/setactive 381b4222-f694-41f0-9685-ff5bb260df2e @8000");

    FakeRegistry user;  // no administrator rights: the machine rows fail
    user.refused = {"gpu_scheduling", "network_throttling", "foreground_priority"};
    EXPECT_EQ(tweakReset(user.seams()), 7);
    EXPECT_EQ(user.writes.size(), 6u);
    user.powercfg.startable = false;
    user.writes.clear();
    EXPECT_EQ(tweakReset(user.seams()), 6);
    EXPECT_EQ(user.writes.size(), 6u);  // a failure never stops the steps after it
}

// activePlanName takes the text between the last ( and the last ) after it. With no such pair the
// answer is Unknown, and an empty pair gives an empty name.
TEST(PowerPlans, ActivePlanName) {
    const std::pair<std::string, std::string> cases[] = {
        {"Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)\r\n", "Balanced"},
        {"Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (\xC3\x89quilibr\xC3\xA9)", "\xC3\x89quilibr\xC3\xA9"},
        {"Power Scheme GUID: x  (Gaming (fast))", "fast)"},  // from after the last "(" to the last ")"
        {"Power Scheme GUID: x", "Unknown"},
        {"a) then (b", "Unknown"},
        {"()", ""},
        {"", "Unknown"},
    };
    for (const auto& [output, name] : cases) EXPECT_EQ(activePlanName(output), name) << output;

    test::FakePowercfg powercfg;
    // The default fake answers with a Balanced plan; a runner that cannot start, or an empty
    // runner, gives Unknown.
    EXPECT_EQ(powerPlan(powercfg.runner()), "Balanced");
    powercfg.startable = false;
    EXPECT_EQ(powerPlan(powercfg.runner()), "Unknown");
    EXPECT_EQ(powerPlan(PowercfgRunner()), "Unknown");
}

// Ultimate counts when the active GUID is the stock scheme or this program's own copy, or when the
// name holds Ultimate with that capital; lower-case ultimate does not count.
TEST(PowerPlans, UltimateDetection) {
    const std::pair<std::string, bool> cases[] = {
        {"Power Scheme GUID: e9a42b02-d5df-448d-aa00-03f14749eb61  (Performances optimales)", true},
        {std::string("Power Scheme GUID: ") + kOwnUltimatePlanGuid + "  (Performances optimales)", true},
        {"Power Scheme GUID: 11111111-2222-3333-4444-555555555555  (My Ultimate plan)", true},
        {"Power Scheme GUID: 11111111-2222-3333-4444-555555555555  (my ultimate plan)", false},
        {"Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)", false},
    };
    for (const auto& [output, ultimate] : cases) {
        test::FakePowercfg powercfg;
        powercfg.activeScheme = output;
        EXPECT_EQ(isUltimatePlanActive(powercfg.runner()), ultimate) << output;
    }
    // A failed run answers false, whatever text the fake holds.
    test::FakePowercfg missing;
    missing.startable = false;
    missing.activeScheme = "Ultimate";
    EXPECT_FALSE(isUltimatePlanActive(missing.runner()));
}

}  // namespace
}  // namespace tamsel
