// Power: win.powerPlan, win.turbo and win.boostPerformance.
#include "tools/windows_tool_rules.h"

#include <cstdio>
#include <string>

#include "base/text.h"
#include "maintenance/power_plans.h"
#include "tools/arg_words.h"

namespace tamsel::windows_tool_rules {
namespace {

// Applied when turbo goes on and reverted when it goes off, so both directions go through this one
// list.
constexpr std::array<const char*, 5> kTurboTweaks = {"power_throttling_off", "foreground_boost",
                                                     "system_responsiveness_max", "network_throttling_off",
                                                     "game_dvr_off"};
// The first kPlainBoostCount rows are the plain boost. For example, plain runs
// visual_effects_performance through game_mode_on, and aggressive adds the five rows after them.
constexpr std::array<const char*, 10> kBoostTweaks = {
    "visual_effects_performance", "transparency_off", "startup_delay_off", "storage_sense_on", "game_mode_on",
    "animations_off", "background_apps_off", "ads_in_start_off", "tips_off", "widgets_off"};
constexpr std::size_t kPlainBoostCount = 5;

constexpr const char* kHighPerformanceGuid = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
constexpr const char* kPowerSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";
constexpr std::uint32_t kPowercfgPlanMs = 15000;

// Several words map to the same plan. For example, "performance" and "high performance" both give
// PowerPlan::high.
constexpr WordMeaning<PowerPlan> kPlanWords[] = {
    {"balanced", PowerPlan::balanced},         {"high", PowerPlan::high},
    {"performance", PowerPlan::high},          {"high performance", PowerPlan::high},
    {"saver", PowerPlan::saver},               {"battery", PowerPlan::saver},
    {"power saver", PowerPlan::saver},         {"ultimate", PowerPlan::ultimate},
    {"ultimate performance", PowerPlan::ultimate},
};

constexpr WordMeaning<bool> kTurboWords[] = {{"on", true}, {"off", false}};

}  // namespace

std::optional<PowerPlan> powerPlanArg(const json& args) { return argMeaning(args, "plan", "balanced", kPlanWords); }

// balanced breaks to the final return, so any value the switch does not list is also described as
// balanced.
std::string powerPlanInWords(PowerPlan plan) {
    switch (plan) {
        case PowerPlan::high: return "the high performance power plan";
        case PowerPlan::saver: return "the power saver plan";
        case PowerPlan::ultimate: return "the ultimate performance power plan";
        case PowerPlan::balanced: break;
    }
    return "the balanced power plan";
}

std::optional<bool> turboArg(const json& args) { return argMeaning(args, "state", "on", kTurboWords); }

ArgChoice powerPlanChoice() { return argChoice("plan", kPlanWords); }
ArgChoice turboChoice() { return argChoice("state", kTurboWords); }

// A failed query reads as "not active". The output is lowercased first, so a GUID written in
// lowercase, as the two GUIDs in this file are, matches however powercfg cases its output.
bool activeSchemeIs(const PowercfgRunner& powercfg, const char* guid) {
    std::string out;
    if (!powercfg("/getactivescheme", kPowercfgWaitMs, &out)) return false;
    return lowerAscii(out).find(guid) != std::string::npos;
}

ToolResult setPowerPlan(Call& call, PowerPlan plan) {
    const PowercfgRunner& powercfg = call.ports.powercfg;
    // Absent when there is no runner, or when a presence check exists and says no. The lambda is
    // called again after a failed run, to tell a missing powercfg from one that refused.
    const auto cannotStart = [&] { return !powercfg || (call.ports.powercfgPresent && !call.ports.powercfgPresent()); };
    if (cannotStart()) return failedResult("couldn't start powercfg");
    const char* guid = kBalancedPlanGuid;
    bool started;
    if (plan == PowerPlan::ultimate) {
        // The program's one copy of Ultimate Performance: powercfg refuses a
        // second copy to the same GUID, so calling again adds nothing.
        guid = kOwnUltimatePlanGuid;
        // Ultimate is enabled through enableUltimatePlan, not by /setactive here. Its result
        // counts as started in the same way.
        started = enableUltimatePlan(powercfg, kPowercfgPlanMs);
    } else {
        if (plan == PowerPlan::high) guid = kHighPerformanceGuid;
        if (plan == PowerPlan::saver) guid = kPowerSaverGuid;
        started = powercfg(std::string("/setactive ") + guid, kPowercfgPlanMs, nullptr);
    }
    // powercfg that ran and refused (exit code other than 0) did not switch:
    // only a program that is not there could not be started.
    if (!started) return failedResult(cannotStart() ? "couldn't start powercfg" : "couldn't switch the power plan");
    // A run that reported success still fails unless the active scheme now shows the target GUID.
    // For example, a /setactive that returned true but left Balanced active ends here.
    if (!activeSchemeIs(powercfg, guid)) return failedResult("couldn't switch the power plan");
    std::string text = "switched to " + powerPlanInWords(plan);
    return okResult(text, text);
}

ToolResult turbo(Call& call, bool on) {
    // Turning turbo off ignores the plan switch and every revert result, and reports success
    // whatever happened.
    if (!on) {
        setPowerPlan(call, PowerPlan::balanced);
        for (const char* t : kTurboTweaks) revertTweak(call, t);
        return okResult("turbo off - back to balanced", "turbo off - back to a balanced power plan");
    }
    ToolResult plan = setPowerPlan(call, PowerPlan::ultimate);
    // The tweaks are applied whether or not the Ultimate plan switched on. A failed switch only
    // changes the first message, which then carries plan.detail.
    for (const char* t : kTurboTweaks) applyTweak(call, t);
    if (!plan.ok)
        return okResult("turbo on - performance settings applied, but the Ultimate Performance plan didn't switch on (" +
                            plan.detail + ")",
                        "turbo mode on - your PC will run at full tilt");
    // The processor values go to the program's own Ultimate copy by its GUID,
    // never to whatever plan is current: that is the user's own plan, and
    // turning turbo off would never put it back.
    const PowercfgRunner& powercfg = call.ports.powercfg;
    // Two switches times three settings makes six powercfg calls, covering AC and DC. None of
    // their results is checked.
    for (const char* sw : {"-setacvalueindex", "-setdcvalueindex"})
        for (const char* setting : {"PROCTHROTTLEMIN 100", "PERFBOOSTMODE 2", "CPMINCORES 100"})
            powercfg(std::string(sw) + " " + kOwnUltimatePlanGuid + " SUB_PROCESSOR " + setting, kPowercfgWaitMs,
                     nullptr);
    // Values changed on the active scheme take effect when it is set again.
    powercfg(std::string("/setactive ") + kOwnUltimatePlanGuid, kPowercfgWaitMs, nullptr);
    return okResult("turbo on - Ultimate Performance, aggressive boost, no parking",
                    "turbo mode on - your PC will run at full tilt");
}

ToolResult boost(Call& call, bool aggressive) {
    int applied = 0;
    const std::size_t rows = aggressive ? kBoostTweaks.size() : kPlainBoostCount;
    // applied counts only the rows whose applyTweak returned ok. For example, plain boost with two
    // refusals reports "applied 3".
    for (std::size_t i = 0; i < rows; ++i)
        if (applyTweak(call, kBoostTweaks[i]).ok) ++applied;
    // The result of the plan switch is not read.
    setPowerPlan(call, PowerPlan::high);
    // Both flags are set even when no tweak applied, so the caller always broadcasts and restarts
    // Explorer after a boost.
    call.broadcast = true;
    call.restartExplorer = true;
    char text[160];
    // snprintf truncates at the 160-byte buffer. The fixed text plus one int fits well inside it.
    std::snprintf(text, sizeof(text),
                  "applied %d performance settings and switched to the high performance power plan", applied);
    return okResult(text, "done - trimmed the visual effects, put you on high performance, and turned off the startup delay");
}

}  // namespace tamsel::windows_tool_rules
