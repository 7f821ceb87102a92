/*
 * Maps the security page's fix commands to PowerShell scripts, recycles a confirmed path, and
 * removes startup entries, with every system action behind an injected function so the host tests
 * can run it. Fix scripts come from a fixed table and reach the elevated runner whole. recycleFile
 * runs its checks in a fixed order and stops at the first that refuses; only then does it try the
 * shell, and after that the elevated script. secRemoveStartup deletes the current user's Run value
 * through a callback and hands the other scopes to an elevated script.
 */
#include "maintenance/security_fixes.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "maintenance/powershell.h"

namespace tamsel {

namespace {

// One row of the table: the command name, its script, and whether powerShellTryScript wraps it;
// only secRemoveThreats is unwrapped, because its script sets its own exit code.
struct Fix {
    std::string_view command;
    std::string_view script;
    bool tryWrapped;
};

// Remove-MpThreat reports nothing useful about what it could not remove, so
// the same script asks Defender afterwards whether an active threat is left.
constexpr std::array<Fix, 7> kFixes = {{
    {"secRemoveThreats",
     "Remove-MpThreat -ErrorAction SilentlyContinue; "
     "try { $left = @(Get-MpThreat -ErrorAction Stop | Where-Object { $_.IsActive }) } catch { exit 1 }; "
     "if ($left.Count -gt 0) { exit 1 }; exit 0",
     false},
    {"secEnableRealtime", "Set-MpPreference -DisableRealtimeMonitoring $false", true},
    {"secEnablePua", "Set-MpPreference -PUAProtection Enabled", true},
    {"secEnableCfa", "Set-MpPreference -EnableControlledFolderAccess Enabled", true},
    {"secEnableFirewall", "Set-NetFirewallProfile -Profile Domain,Public,Private -Enabled True", true},
    {"secUpdateSignatures", "Update-MpSignature", true},
    {"secHardenAll",
     "$ErrorActionPreference='SilentlyContinue';Set-MpPreference -DisableRealtimeMonitoring $false;"
     "Set-MpPreference -PUAProtection Enabled;Set-MpPreference -EnableControlledFolderAccess Enabled;"
     "Set-NetFirewallProfile -Profile Domain,Public,Private -Enabled True;Update-MpSignature;",
     true},
}};

}  // namespace

// Linear search for an exact name; the first match wins, and an unknown or empty command gives "",
// which runSecurityFix reads as unknown.
std::string securityFixScript(std::string_view command) {
    for (const Fix& f : kFixes)
        if (f.command == command) return f.tryWrapped ? powerShellTryScript(f.script) : std::string(f.script);
    return "";
}

// Nothing runs for an unknown command (2); an empty runner gives 1; otherwise the result is the
// runner's exit code, so "secEnablePua" answers what the wrapped Set-MpPreference script exited
// with.
std::uint32_t runSecurityFix(std::string_view command, const RunElevatedScript& run) {
    std::string script = securityFixScript(command);
    if (script.empty()) return 2;
    return run ? run(script) : 1;
}

// The path is turned into UTF-8 and quoted by powerShellString, so it reaches the script as data;
// folder chooses DeleteDirectory over DeleteFile.
std::string elevatedRecycleScript(const std::wstring& path, bool folder) {
    // FileSystem.Delete* with SendToRecycleBin: a confirmed move to the bin
    // never becomes a permanent deletion, elevated or not.
    return powerShellTryScript("Add-Type -AssemblyName Microsoft.VisualBasic; "
                               "[Microsoft.VisualBasic.FileIO.FileSystem]::" +
                               std::string(folder ? "DeleteDirectory" : "DeleteFile") + "(" +
                               powerShellString(wideTextToUtf8(path)) + ", 'OnlyErrorDialogs', 'SendToRecycleBin')");
}

// Checks in order: a path that is empty, or empty once widened, gives 2; the file guard, a
// vanished entry, or a folder refused by the folder guard gives 3; a failed unchanged check gives
// 5; a bin that would not keep it gives 4. After the guard, every step uses checked.path, not the
// raw text.
std::int32_t recycleFile(std::string_view utf8Path, const RecycleSeams& seams) {
    if (utf8Path.empty()) return kRecycleEmptyPath;
    std::wstring raw = utf8ToWideText(utf8Path);
    if (raw.empty()) return kRecycleEmptyPath;
    CheckedPath checked = seams.guardFile(raw);
    if (!checked.ok()) return kRecycleProtected;
    std::optional<bool> folder = seams.isFolder(checked.path);
    if (!folder) return kRecycleProtected;
    // A folder has to pass both guards; the folder guard is given the raw text.
    if (*folder && !seams.guardFolder(raw).ok()) return kRecycleProtected;
    // When unchanged is not set, this check is skipped.
    if (seams.unchanged && !seams.unchanged(checked.path)) return kRecycleChanged;
    // The size is measured only after every guard has passed; binKeeps uses it to decide whether
    // the bin would keep the item rather than delete it for good.
    std::uint64_t bytes = seams.size(checked.path, *folder);
    if (!seams.binKeeps(checked.path, bytes)) return kRecycleNotKept;
    if (seams.shellRecycle(checked.path, bytes)) return kRecycleDone;
    // The shell move failed, so the elevated script does the same move, and its exit code is the
    // result.
    return static_cast<std::int32_t>(seams.run(elevatedRecycleScript(checked.path, *folder)));
}

std::string startupRemovalScript(std::string_view name, std::string_view type) {
    // Every cmdlet parameter that names one thing here also takes wildcards
    // ("*" would match every value, task or service), so the item is picked
    // by exact comparison or through the .NET registry call.
    const std::string n = "$n = " + powerShellString(name) + "; ";
    // The Run key is opened writable through .NET and the value named exactly $n is deleted; a
    // missing key throws inside the try wrapper.
    if (type == "hklm")
        return powerShellTryScript(n +
                                   "$k = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey("
                                   "'Software\\Microsoft\\Windows\\CurrentVersion\\Run', $true); "
                                   "if (-not $k) { throw 'no Run key' }; try { $k.DeleteValue($n) } finally { $k.Close() }");
    // Exactly one task must have this name; none or several throws, and nothing is unregistered.
    if (type == "task")
        return powerShellTryScript(n +
                                   "$t = @(Get-ScheduledTask | Where-Object { $_.TaskName -eq $n }); "
                                   "if ($t.Count -ne 1) { throw 'no single task' }; "
                                   "$t | Unregister-ScheduledTask -Confirm:$false");
    // Errors from stopping the service are ignored; only sc.exe delete's exit code decides
    // success.
    if (type == "service")
        return powerShellTryScript(n +
                                   "Get-Service | Where-Object { $_.Name -eq $n } | "
                                   "Stop-Service -Force -ErrorAction SilentlyContinue; "
                                   "sc.exe delete $n; if ($LASTEXITCODE -ne 0) { throw 'sc.exe delete failed' }");
    // "hkcu" gives "" too: secRemoveStartup handles that scope itself before it asks for a script.
    return "";
}

std::int32_t secRemoveStartup(std::string_view name, std::string_view type,
                              const std::function<bool(const std::wstring& name)>& deleteUserRunValue,
                              const RunElevatedScript& run) {
    std::wstring wide = utf8ToWideText(name);
    // A name that widens to empty text is refused before any scope is looked at.
    if (wide.empty()) return 2;
    // The current user's value needs no elevation, so it is deleted in process and answers only 0
    // or 1.
    if (type == "hkcu") return deleteUserRunValue(wide) ? 0 : 1;
    // Windows PowerShell passes a native argument holding a double quote on
    // in pieces, so sc.exe would act on another service's name.
    if (type == "service" && name.find('"') != std::string_view::npos) return 2;
    std::string script = startupRemovalScript(name, type);
    // Any type other than hklm, task or service, "hkcu" having been handled above.
    if (script.empty()) return 2;
    return static_cast<std::int32_t>(run(script));
}

}  // namespace tamsel
