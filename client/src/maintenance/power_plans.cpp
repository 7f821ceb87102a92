/*
 * Drives powercfg through an injected runner: switching plans builds /setactive arguments from the
 * plan GUIDs, and every read runs /getactivescheme, whose captured text is searched for a GUID or
 * parsed for the plan's name.
 */
#include "maintenance/power_plans.h"

namespace tamsel {

bool enableUltimatePlan(const PowercfgRunner& run, std::uint32_t timeoutMs) {
    // A null runner reports failure without running anything.
    if (!run) return false;
    // No listing first: a slow /list read as empty made a second copy. With a
    // fixed destination the copy is refused (already exists) once it is there.
    run(std::string("-duplicatescheme ") + kUltimatePlanGuid + " " + kOwnUltimatePlanGuid, timeoutMs, nullptr);
    // The result depends only on activation, so a refused duplicate, when the copy already exists,
    // never turns a working switch into a failure.
    return run(std::string("/setactive ") + kOwnUltimatePlanGuid, timeoutMs, nullptr);
}

bool setBalancedPlan(const PowercfgRunner& run, std::uint32_t timeoutMs) {
    return run && run(std::string("/setactive ") + kBalancedPlanGuid, timeoutMs, nullptr);
}

bool isUltimatePlanActive(const PowercfgRunner& run) {
    std::string out;
    if (!run || !run("/getactivescheme", kPowercfgWaitMs, &out)) return false;
    // std::string::find is case-sensitive, so only "Ultimate" with that capital matches as a name.
    return out.find(kUltimatePlanGuid) != std::string::npos || out.find(kOwnUltimatePlanGuid) != std::string::npos ||
           out.find("Ultimate") != std::string::npos;
}

bool isBalancedPlanActive(const PowercfgRunner& run) {
    std::string out;
    return run && run("/getactivescheme", kPowercfgWaitMs, &out) && out.find(kBalancedPlanGuid) != std::string::npos;
}

std::string activePlanName(std::string_view output) {
    // rfind on both brackets takes the last pair, so for output ending "... (Balanced)" the name
    // is "Balanced"; a ')' standing before the last '(' gives "Unknown".
    std::size_t open = output.rfind('(');
    std::size_t close = output.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close) return "Unknown";
    return std::string(output.substr(open + 1, close - open - 1));
}

std::string powerPlan(const PowercfgRunner& run) {
    std::string out;
    // With a null runner out stays empty, giving "Unknown"; a failed run's output is still parsed.
    if (run) run("/getactivescheme", kPowercfgWaitMs, &out);
    return activePlanName(out);
}

}  // namespace tamsel
