/*
 * Drives registry switches from quickTweakTable through the read and write callbacks in
 * TweakSeams, and the power plan through the powercfg runner. tweakStates reads each row, compares
 * its effective value with the row's on value, and builds the JSON text by hand in table order
 * with ultimate_power last. tweakSet finds one name and writes its on or off value, or switches
 * the plan. tweakReset writes every row's reset value and then selects the Balanced plan.
 */
#include "maintenance/tweaks.h"

namespace tamsel {

// Each row gives name, root, subkey and value name, then the on, off and reset values that
// tweakSet and tweakReset write.
const std::vector<QuickTweak>& quickTweakTable() {
    using R = TweakRoot;
    static const std::vector<QuickTweak> table = {
        {"game_mode", R::CurrentUser, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled", 1, 0, 1},
        {"game_dvr", R::CurrentUser, "System\\GameConfigStore", "GameDVR_Enabled", 0, 1, 1},
        {"visual_fx", R::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VisualEffects",
         "VisualFXSetting", 2, 0, 0},
        {"transparency", R::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
         "EnableTransparency", 0, 1, 1},
        {"storage_sense", R::CurrentUser,
         "Software\\Microsoft\\Windows\\CurrentVersion\\StorageSense\\Parameters\\StoragePolicy", "01", 1, 0, 0},
        {"gpu_scheduling", R::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers", "HwSchMode", 2, 1,
         1},
        {"background_apps", R::CurrentUser,
         "Software\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications", "GlobalUserDisabled", 1, 0, 0},
        {"network_throttling", R::LocalMachine,
         "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile", "NetworkThrottlingIndex",
         0xFFFFFFFFu, 10, 10},
        {"foreground_priority", R::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\PriorityControl",
         "Win32PrioritySeparation", 0x26, 2, 2},
    };
    return table;
}

std::uint32_t effectiveTweakValue(const QuickTweak& row, const TweakValueRead& read) {
    // Anything short of an opened key, a successful 4-byte query and REG_DWORD type counts as the
    // reset value. So a missing value reads as on exactly when reset equals on; game_dvr, with on
    // 0 and reset 1, reads as off.
    if (read.keyOpened && read.queried && read.type == kRegDword) return read.value;
    return row.resetValue;
}

std::string tweakStates(const TweakSeams& seams) {
    std::string out = "{";
    for (const QuickTweak& row : quickTweakTable()) {
        // With no read callback every row gets a default read and falls back to its reset value.
        TweakValueRead read = seams.read ? seams.read(row) : TweakValueRead{};
        bool on = effectiveTweakValue(row, read) == row.onValue;
        out += std::string("\"") + row.name + "\":" + (on ? "true" : "false") + ",";
    }
    // The ultimate_power field is written last, so the comma after each table row is always
    // followed by another field.
    out += std::string("\"ultimate_power\":") + (isUltimatePlanActive(seams.powercfg) ? "true" : "false") + "}";
    return out;
}

int tweakSet(const TweakSeams& seams, const std::string& name, std::int64_t on) {
    // Done only when powercfg succeeded and the plan asked for is the one
    // Windows now names as active.
    if (name == "ultimate_power")
        return on != 0 ? (enableUltimatePlan(seams.powercfg) && isUltimatePlanActive(seams.powercfg) ? 1 : 0)
                       : (setBalancedPlan(seams.powercfg) && isBalancedPlanActive(seams.powercfg) ? 1 : 0);
    // Names match exactly, case included. Any nonzero on selects onValue, and a missing write
    // callback counts as failure.
    for (const QuickTweak& row : quickTweakTable()) {
        if (name != row.name) continue;
        return seams.write && seams.write(row, on != 0 ? row.onValue : row.offValue) ? 1 : 0;
    }
    return 0;
}

int tweakReset(const TweakSeams& seams) {
    int done = 0;
    for (const QuickTweak& row : quickTweakTable())
        if (seams.write && seams.write(row, row.resetValue)) ++done;
    // This step counts whenever setBalancedPlan succeeds, without the active-plan check tweakSet
    // makes; the largest possible total is 10.
    if (setBalancedPlan(seams.powercfg)) ++done;
    return done;
}

}  // namespace tamsel
