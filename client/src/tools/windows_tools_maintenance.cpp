// Maintenance: win.flushDns, win.tempClear, win.emptyRecycleBin,
// win.diskCleanup, win.trim, win.systemScan and win.restartExplorer.
#include "tools/windows_tool_rules.h"

#include <string>

#include "base/text.h"
#include "tools/arg_words.h"

namespace tamsel::windows_tool_rules {
namespace {

// Words the kind argument may take. scanKindArg and scanKindChoice both read this one table, so
// the words that are parsed and the words that are offered cannot drift apart.
constexpr WordMeaning<ScanKind> kScanWords[] = {{"sfc", ScanKind::sfc}, {"dism", ScanKind::dism}};

}  // namespace

// "sfc" is passed as the default word, so a call that names no kind runs the System File Checker.
std::optional<ScanKind> scanKindArg(const json& args) { return argMeaning(args, "kind", "sfc", kScanWords); }
ArgChoice scanKindChoice() { return argChoice("kind", kScanWords); }

ToolResult flushDns(Call& call) {
    // call.run takes the program, its arguments and a wait limit. The limit here is the same 15000
    // as kPowercfgPlanMs.
    ProgramResult r = call.run({"ipconfig.exe", {"/flushdns"}, 15000});
    if (!r.started) return failedResult("couldn't start ipconfig");
    // A start failure and a nonzero exit get different messages, so the user can tell a missing
    // ipconfig from a flush that ran and failed.
    if (r.exitCode != 0) return failedResult("couldn't flush the dns cache");
    return okResult("flushed the dns cache", "dns cache flushed");
}

ToolResult tempClear(Call& call) {
    // A missing port gives the same answer as noTempFolder. On the host build, where every port is
    // empty, this is the reply.
    if (!call.ports.files.clearTemp) return failedResult("couldn't find the temp folder");
    switch (call.ports.files.clearTemp()) {
        case TempClear::cleared: return okResult("cleared the temp folder", "temp folder's clear");
        case TempClear::noTempFolder: return failedResult("couldn't find the temp folder");
        // refused breaks out to the line after the switch instead of returning here. Any value the
        // switch does not list ends up there too.
        case TempClear::refused: break;
    }
    return failedResult("the temp folder points somewhere I won't empty");
}

ToolResult emptyBin(Call& call) {
    const FilesPort& files = call.ports.files;
    // Only a size that is known to be zero ends the call early. With no size port, or a nullopt
    // reading, the code goes on and tries to empty the bin.
    std::optional<std::uint64_t> bytes = files.recycleBinBytes ? files.recycleBinBytes() : std::nullopt;
    if (bytes && *bytes == 0) return okResult("the recycle bin is already empty", "recycle bin's already empty");
    if (!files.emptyRecycleBin || !files.emptyRecycleBin()) return failedResult("couldn't empty the recycle bin");
    return okResult("emptied the recycle bin", "recycle bin's empty");
}

ToolResult diskCleanup(Call& call) {
    // Only a failure to start is reported. The exit code is not read, so any run that starts is
    // reported as done.
    ProgramResult r = call.run({"cleanmgr.exe", {"/sagerun:1"}, 180000});
    if (!r.started) return failedResult("couldn't start cleanmgr");
    return okResult("ran windows disk cleanup", "disk cleanup's done");
}

ToolResult trim(Call& call, const std::string& drive) {
    // Elevation is checked before the drive, so a user without admin rights gets the admin message
    // even for a bad drive name.
    if (!call.elevated()) return failedResult("optimizing the drive needs admin rights");
    if (!isUsableDrive(drive)) return failedResult(kNotAName);
    ProgramResult r = call.run({"defrag.exe", {drive, "/O"}, 300000});
    if (!r.started) return failedResult("couldn't start defrag");
    if (r.exitCode != 0) return failedResult("couldn't optimize " + drive);
    return okResult("optimized " + drive, "drive optimized");
}

ToolResult systemScan(Call& call, ScanKind kind) {
    if (!call.elevated()) return failedResult("a system file scan needs admin rights");
    // Only dism takes this branch. Every other kind falls through to sfc.
    if (kind == ScanKind::dism) {
        ProgramResult r = call.run({"Dism.exe", {"/Online", "/Cleanup-Image", "/RestoreHealth"}, 900000});
        if (!r.started) return failedResult("couldn't start DISM");
        if (r.exitCode != 0) return failedResult("DISM couldn't restore the windows image");
        return okResult("ran DISM restore health", "windows image checked and repaired");
    }
    ProgramResult r = call.run({"sfc.exe", {"/scannow"}, 900000});
    if (!r.started) return failedResult("couldn't start sfc");
    // sfcFinding reads sfc's printed text. An unknown finding still counts as success, because the
    // scan did run.
    switch (sfcFinding(programOutputText(r.output))) {
        case SfcFinding::clean: return okResult("sfc found no problems", "system files are all healthy");
        case SfcFinding::repaired: return okResult("sfc found and repaired problems", "found and fixed some system file damage");
        case SfcFinding::unknown: break;
    }
    return okResult("sfc finished the scan; its report is in the CBS log", "the system file check is finished");
}

ToolResult restartExplorerTool(Call& call) {
    // The settings-change broadcast is optional and its result is ignored. Only the restart
    // decides the outcome.
    if (call.ports.shell.broadcastSettingChange) call.ports.shell.broadcastSettingChange("Environment");
    if (!call.ports.shell.restartExplorer || !call.ports.shell.restartExplorer())
        return failedResult("couldn't restart explorer");
    return okResult("restarted explorer", "gave explorer a restart");
}

}  // namespace tamsel::windows_tool_rules
