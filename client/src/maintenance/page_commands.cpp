/*
 * Declares the maintenance page's command table. Each CommandRow pairs a command name with its
 * argument kinds, its reply form, and a lambda that unpacks the arguments with textArg or
 * numberArg and calls an engine function, most often of the same name. Most rows only forward. The
 * uninstall pair shares state: uninstRun records which tool the started uninstaller is, and
 * uninstStatus reads it to put words to the exit code. The list is rebuilt on each call.
 */
#include "maintenance/page_commands.h"

#include "base/guarded.h"
#include "base/text.h"
#include "maintenance/boost.h"
#include "maintenance/cleanup.h"
#include "maintenance/deep_scan.h"
#include "maintenance/delete_look.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/exit_words.h"
#include "maintenance/power_plans.h"
#include "maintenance/reliability.h"
#include "maintenance/repair.h"
#include "maintenance/restore_point.h"
#include "maintenance/security.h"
#include "maintenance/security_fixes.h"
#include "maintenance/startup.h"
#include "maintenance/tweaks.h"
#include "maintenance/uninstall.h"
#include "maintenance/watch.h"

namespace tamsel {

namespace {

// Whose exit code the last started uninstaller ends with ("msiexec" for a
// Windows Installer product).
Guarded<std::string>& lastUninstaller() {
    // A function-local static, created on first use and shared by every call, so the tool
    // uninstRun records is the one uninstStatus later reads; it starts empty.
    static Guarded<std::string> tool;
    return tool;
}

// Captures the command name as a pointer; every caller here passes a string literal, which
// outlives the lambda. The arguments are ignored, as these rows take none.
CommandOperation securityFix(const char* command) {
    return [command](const CommandArgs&) -> CommandOutcome { return runSecurityFix(command); };
}

}  // namespace

std::vector<CommandRow> maintenancePageCommands() {
    using Kind = ArgKind;
    using Reply = ReplyForm;
    using Args = const CommandArgs&;
    // deepDelete and deepDeletePerm share one engine function, told apart only by the bool. boost
    // takes a signed number, while the two game rows take Unsigned and narrow it to 32 bits.
    return {
        {"cleanupSize", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return cleanupSize(textArg(a, 0)); }},
        {"cleanupRun", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return cleanupRun(textArg(a, 0)); }},
        {"deepScan", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return deepScan(textArg(a, 0)); }},
        {"deepClean", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return deepClean(textArg(a, 0)); }},
        {"deepDelete", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return deepDelete(textArg(a, 0), true); }},
        {"deepDeletePerm", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return deepDelete(textArg(a, 0), false); }},
        // What a delete would take, read when its confirmation opens.
        {"deleteLook", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return deleteLook(textArg(a, 0)); }},
        {"diskList", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return diskList(textArg(a, 0)); }},
        {"dirSize", {Kind::Text}, Reply::Text, [](Args a) -> CommandOutcome { return dirSize(textArg(a, 0)); }},
        {"boost", {Kind::Int}, Reply::Number, [](Args a) -> CommandOutcome { return boost(numberArg(a, 0)); }},
        {"listApps", {}, Reply::Text, [](Args) -> CommandOutcome { return listApps(); }},
        {"gamePrioritize", {Kind::Unsigned}, Reply::Number,
         [](Args a) -> CommandOutcome { return gamePrioritize(static_cast<std::uint32_t>(numberArg(a, 0))); }},
        {"gameClear", {Kind::Unsigned}, Reply::Number,
         [](Args a) -> CommandOutcome { return gameClear(static_cast<std::uint32_t>(numberArg(a, 0))); }},
        {"startupList", {}, Reply::Text, [](Args) -> CommandOutcome { return startupList(); }},
        {"startupSet", {Kind::Text, Kind::Int}, Reply::Number,
         [](Args a) -> CommandOutcome { return startupSet(textArg(a, 0), numberArg(a, 1) != 0); }, true},
        {"watchStartup", {}, Reply::Text, [](Args) -> CommandOutcome { return watchStartup(); }},
        {"watchDrives", {Kind::Int}, Reply::Text, [](Args a) -> CommandOutcome { return watchDrives(numberArg(a, 0)); }},
        {"securityScan", {}, Reply::Text, [](Args) -> CommandOutcome { return securityScan(); }},
        // recycleFile: an empty path answers "0" without touching the disk.
        {"recycleFile", {Kind::Text}, Reply::Code, [](Args a) -> CommandOutcome { return recycleFile(textArg(a, 0)); }},
        // recycleListed: the path and the stamp "deleteLook" gave it; the code
        // itself, kRecycleChanged when it is no longer what was confirmed.
        {"recycleListed", {Kind::Text, Kind::Text}, Reply::Number,
         [](Args a) -> CommandOutcome { return recycleListed(textArg(a, 0), textArg(a, 1)); }},
        {"secRemoveStartup", {Kind::Text, Kind::Text}, Reply::Code,
         [](Args a) -> CommandOutcome { return secRemoveStartup(textArg(a, 0), textArg(a, 1)); }},
        {"secRemoveThreats", {}, Reply::Code, securityFix("secRemoveThreats")},
        {"secEnablePua", {}, Reply::Code, securityFix("secEnablePua")},
        {"secEnableCfa", {}, Reply::Code, securityFix("secEnableCfa")},
        {"secEnableFirewall", {}, Reply::Code, securityFix("secEnableFirewall")},
        {"secEnableRealtime", {}, Reply::Code, securityFix("secEnableRealtime")},
        {"secHardenAll", {}, Reply::Code, securityFix("secHardenAll")},
        {"secUpdateSignatures", {}, Reply::Code, securityFix("secUpdateSignatures")},
        {"restorePoint", {Kind::Text}, Reply::Flag, [](Args a) -> CommandOutcome { return restorePoint(textArg(a, 0)); }},
        {"restoreStatus", {}, Reply::Text, [](Args) -> CommandOutcome { return restoreStatus(); }},
        {"uninstList", {}, Reply::Text, [](Args) -> CommandOutcome { return uninstList(); }},
        {"uninstLeftovers", {Kind::Text, Kind::Text, Kind::Text}, Reply::Text,
         [](Args a) -> CommandOutcome { return uninstLeftovers(textArg(a, 0), textArg(a, 1), textArg(a, 2)); }},
        {"uninstRun", {Kind::Text, Kind::Int}, Reply::Number,
         [](Args a) -> CommandOutcome {
             CommandOutcome started = uninstRun(textArg(a, 0), numberArg(a, 1));
             // Only a start that answers 0 replaces the recorded tool; any other answer leaves the
             // tool recorded before.
             if (started.number == 0) lastUninstaller().with([&](std::string& tool) { tool = exitToolOf(utf8ToWideText(textArg(a, 0))); });
             return started;
         },
         true},
        // Polled by the page while the uninstaller "uninstRun" started runs;
        // a finished one's exit code comes with its words.
        {"uninstStatus", {}, Reply::Text,
         [](Args) -> CommandOutcome {
             // A reply that is not a finished status with an integer code passes through
             // withExitWords unchanged.
             CommandOutcome status = uninstStatus();
             // The tool is copied out through with before withExitWords runs. When no uninstaller
             // was ever started, the tool is empty and the code is read with the generic
             // uninstaller table, where only 0 has words.
             status.text = withExitWords(status.text, lastUninstaller().with([](const std::string& tool) { return tool; }));
             return status;
         }},
        {"uninstPurge", {Kind::Text}, Reply::Number, [](Args a) -> CommandOutcome { return uninstPurge(textArg(a, 0)); }},
        {"uninstRemoveEntry", {Kind::Text}, Reply::Number,
         [](Args a) -> CommandOutcome { return uninstRemoveEntry(textArg(a, 0)); }, true},
        {"tweakStates", {}, Reply::Text, [](Args) -> CommandOutcome { return tweakStates(); }},
        {"tweakSet", {Kind::Text, Kind::Int}, Reply::Number,
         [](Args a) -> CommandOutcome { return tweakSet(textArg(a, 0), numberArg(a, 1)); }, true},
        {"tweakReset", {}, Reply::Number, [](Args) -> CommandOutcome { return tweakReset(); }, true},
        {"powerPlan", {}, Reply::Text, [](Args) -> CommandOutcome { return powerPlan(); }},
        {"diagReport", {}, Reply::Text, [](Args) -> CommandOutcome { return diagReport(); }},
        {"diagEnableCollector", {}, Reply::Number, [](Args) -> CommandOutcome { return diagEnableCollector(); }},
        {"diagFixes", {}, Reply::Text, [](Args) -> CommandOutcome { return diagFixes(); }},
        {"diagRun", {Kind::Text}, Reply::Number, [](Args a) -> CommandOutcome { return diagRun(textArg(a, 0)); }},
        {"diagStatus", {}, Reply::Text, [](Args) -> CommandOutcome { return diagStatus(); }},
        {"diagCancel", {}, Reply::One, [](Args) -> CommandOutcome {
             // Cancels first, then answers with a default CommandOutcome, leaving the reply to the
             // One form.
             diagCancel();
             return {};
         }},
    };
}

}  // namespace tamsel
