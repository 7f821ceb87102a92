// The host build has no Windows file system to clean or scan: these page
// commands answer "" there.
#include "maintenance/cleanup.h"
#include "maintenance/deep_scan.h"
#include "maintenance/delete_look.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/reliability.h"
#include "maintenance/repair.h"
#include "maintenance/restore_point.h"
#include "maintenance/security.h"
#include "maintenance/security_fixes.h"
#include "maintenance/startup.h"
#include "maintenance/uninstall.h"
#include "maintenance/watch.h"

namespace tamsel {

std::string cleanupSize(const std::string&) { return ""; }
std::string cleanupRun(const std::string&) { return ""; }
std::string deepScan(const std::string&) { return ""; }
std::string deepClean(const std::string&) { return ""; }
std::string deepDelete(const std::string&, bool) { return ""; }
std::string deleteLook(const std::string&) { return ""; }
std::string diskList(const std::string&) { return ""; }
std::string dirSize(const std::string&) { return ""; }
std::string startupList() { return ""; }
int startupSet(const std::string&, bool) { return 0; }
std::string watchStartup() { return ""; }
std::string watchDrives(std::int64_t) { return ""; }

// Nothing to scan or fix here: the scan answers as a command that is not
// built, the fixes as failed ones.
std::string securityStatus() { return std::string(kSecurityScanError); }
std::string securityScan() { return ""; }
std::uint32_t runSecurityFix(std::string_view) { return 1; }
std::int32_t recycleFile(std::string_view) { return 1; }
std::int32_t recycleListed(std::string_view, std::string_view) { return 1; }
std::int32_t secRemoveStartup(std::string_view, std::string_view) { return 1; }
std::int32_t restorePoint(std::string_view) { return 0; }
std::string restoreStatus() { return ""; }
std::string diagReport() { return ""; }
// Nor a reliability task to switch on, nor cmd.exe to run a repair with.
int diagEnableCollector() { return 1; }
RepairRunner platformRepairRunner() {
    return [](const RepairAction&, const RepairSink&) { return -1; };
}
// Nor installed programs to list or uninstallers to run.
CommandOutcome uninstList() { return ""; }
CommandOutcome uninstRun(const std::string&, std::int64_t) { return 1; }
CommandOutcome uninstStatus() { return ""; }
CommandOutcome uninstLeftovers(const std::string&, const std::string&, const std::string&) { return ""; }
CommandOutcome uninstPurge(const std::string&) { return 0; }
CommandOutcome uninstRemoveEntry(const std::string&) { return 0; }

}  // namespace tamsel
