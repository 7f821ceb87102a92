#include "maintenance/page_commands.h"

#include "maintenance/cleanup.h"
#include "maintenance/deep_scan.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/uninstall.h"

namespace tamsel {

std::vector<CommandRow> maintenancePageCommands() {
    using Kind = ArgKind;
    using Reply = ReplyForm;
    using Args = const CommandArgs&;
    return {
        {"cleanupSize", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return cleanupSize(textArg(a, 0)); }},
        {"cleanupRun", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return cleanupRun(textArg(a, 0)); }},
        {"deepScan", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return deepScan(textArg(a, 0)); }},
        {"deepClean", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return deepClean(textArg(a, 0)); }},
        {"deepDelete", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return deepDelete(textArg(a, 0), true); }},
        {"deepDeletePerm", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return deepDelete(textArg(a, 0), false); }},
        {"diskList", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return diskList(textArg(a, 0)); }},
        {"dirSize", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return dirSize(textArg(a, 0)); }},
        {"boost", {Kind::Int}, Reply::Number, {}},
        {"listApps", {}, Reply::Text, {}},
        {"gamePrioritize", {Kind::Unsigned}, Reply::Number, {}},
        {"gameClear", {Kind::Unsigned}, Reply::Number, {}},
        {"startupList", {}, Reply::Text, {}},
        {"startupSet", {Kind::Text, Kind::Int}, Reply::Number, {}, true},
        {"watchStartup", {}, Reply::Text, {}},
        {"watchDrives", {Kind::Int}, Reply::Text, {}},
        {"securityScan", {}, Reply::Text, {}},
        // recycleFile: an empty path answers "0" without touching the disk.
        {"recycleFile", {Kind::Text}, Reply::Code, {}},
        {"secRemoveStartup", {Kind::Text, Kind::Text}, Reply::Code, {}},
        {"secRemoveThreats", {}, Reply::Code, {}},
        {"secEnablePua", {}, Reply::Code, {}},
        {"secEnableCfa", {}, Reply::Code, {}},
        {"secEnableFirewall", {}, Reply::Code, {}},
        {"secEnableRealtime", {}, Reply::Code, {}},
        {"secHardenAll", {}, Reply::Code, {}},
        {"secUpdateSignatures", {}, Reply::Code, {}},
        {"restorePoint", {Kind::Text}, Reply::Flag, {}},
        {"restoreStatus", {}, Reply::Text, {}},
        {"uninstList", {}, Reply::Text, uninstallOperation("uninstList")},
        {"uninstLeftovers", {Kind::Text, Kind::Text, Kind::Text}, Reply::Text, uninstallOperation("uninstLeftovers")},
        {"uninstRun", {Kind::Text, Kind::Int}, Reply::Number, uninstallOperation("uninstRun"), true},
        {"uninstPurge", {Kind::Text}, Reply::Number, uninstallOperation("uninstPurge")},
        {"uninstRemoveEntry", {Kind::Text}, Reply::Number, uninstallOperation("uninstRemoveEntry"), true},
        {"tweakStates", {}, Reply::Text, {}},
        {"tweakSet", {Kind::Text, Kind::Int}, Reply::Number, {}, true},
        {"tweakReset", {}, Reply::Number, {}, true},
        {"powerPlan", {}, Reply::Text, {}},
        {"diagReport", {}, Reply::Text, {}},
        {"diagEnableCollector", {}, Reply::Number, {}},
        {"diagFixes", {}, Reply::Text, {}},
        {"diagRun", {Kind::Text}, Reply::Number, {}},
        {"diagStatus", {}, Reply::Text, {}},
        {"diagCancel", {}, Reply::One, {}},
    };
}

}  // namespace tamsel
