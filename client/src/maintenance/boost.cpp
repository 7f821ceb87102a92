/*
 * Implements the performance boost and the game boost through the function objects in BoostSeams
 * and GameSeams, so the same logic runs against the real system or any other set of callbacks. Any
 * seam may be empty and is then skipped, or counts as failed where a result is needed. boost
 * checks the processor temperature, switches the power plan, then applies or reverts the graphics
 * tuning. listAppsJson keeps the first window of each process and turns it into JSON, and the
 * priority and GPU-preference calls go through the same seams.
 */
#include "maintenance/boost.h"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tamsel {

// A null runner does nothing. Switching off goes to Balanced. Switching on enables the program's
// Ultimate plan and then makes six runs, two value indexes times three processor settings, such as
// "-setacvalueindex <plan> SUB_PROCESSOR PROCTHROTTLEMIN 100". The results of these runs are not
// read.
void setHighPerformancePlan(const PowercfgRunner& run, bool on) {
    if (!run) return;
    if (!on) {
        setBalancedPlan(run, 8000);
        return;
    }
    enableUltimatePlan(run, 15000);
    // Only into the program's own plan: a failed switch never changes the
    // user's plan, and the revert to Balanced leaves every plan as it was.
    for (const char* sw : {"-setacvalueindex", "-setdcvalueindex"})
        for (const char* setting : {"PROCTHROTTLEMIN 100", "PERFBOOSTMODE 2", "CPMINCORES 100"})
            run(std::string(sw) + " " + kOwnUltimatePlanGuid + " SUB_PROCESSOR " + setting, 8000, nullptr);
}

int boost(const BoostSeams& seams, std::int64_t on) {
    // Only switching on is refused. A missing temperature seam skips the check, and the unknown
    // reading -1 is below 90.0, so it passes. A reading of 90.0 returns 2 before anything changes.
    if (on != 0 && seams.cpuTemperature && seams.cpuTemperature() >= kBoostRefusedAtCelsius) return 2;
    setHighPerformancePlan(seams.powercfg, on != 0);
    if (on != 0) {
        if (seams.gpuApply) seams.gpuApply();
    } else if (seams.gpuRevert) {
        seams.gpuRevert();
    }
    return 0;
}

std::string listAppsJson(const std::vector<TopWindow>& windows, std::uint32_t ownPid) {
    std::unordered_set<std::uint32_t> seen;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TopWindow& w : windows) {
        // The pid enters seen before the title test, so a process whose first window has an empty
        // title gives no item, even when a later window of it has a title.
        if (w.pid == ownPid || !seen.insert(w.pid).second || w.title.empty()) continue;
        list.push_back({{"pid", w.pid}, {"title", oneLine(w.title)}, {"exe", oneLine(w.exe)}});
    }
    return dumpOrdered(list);
}

std::string listApps(const GameSeams& seams) {
    // A missing topWindows seam gives an empty list, so the reply is "[]".
    return listAppsJson(seams.topWindows ? seams.topWindows() : std::vector<TopWindow>{}, seams.ownPid);
}

int gamePrioritize(const GameSeams& seams, std::uint32_t pid) {
    // The GPU preference is written only after the priority change succeeded, and its own result
    // is not read.
    if (!seams.setPriority || !seams.setPriority(pid, true)) return 1;
    std::string exe = seams.executablePath ? seams.executablePath(pid) : std::string();
    if (!exe.empty() && seams.gpuPreference) seams.gpuPreference(exe, true);
    return 0;
}

int gameClear(const GameSeams& seams, std::uint32_t pid) {
    // Every result is ignored, so clearing reports 0 even when nothing could be changed.
    if (seams.setPriority) seams.setPriority(pid, false);
    std::string exe = seams.executablePath ? seams.executablePath(pid) : std::string();
    if (!exe.empty() && seams.gpuPreference) seams.gpuPreference(exe, false);
    return 0;
}

}  // namespace tamsel
