// The host build has no Windows file system to clean or scan: these page
// commands answer "" there.
#include "maintenance/cleanup.h"
#include "maintenance/deep_scan.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/reliability.h"
#include "maintenance/repair.h"

namespace tamsel {

std::string cleanupSize(const std::string&) { return ""; }
std::string cleanupRun(const std::string&) { return ""; }
std::string deepScan(const std::string&) { return ""; }
std::string deepClean(const std::string&) { return ""; }
std::string deepDelete(const std::string&, bool) { return ""; }
std::string diskList(const std::string&) { return ""; }
std::string dirSize(const std::string&) { return ""; }
std::string diagReport() { return ""; }
// Nor a reliability task to switch on, nor cmd.exe to run a repair with.
int diagEnableCollector() { return 1; }
RepairRunner platformRepairRunner() {
    return [](const RepairAction&, const RepairSink&) { return -1; };
}

}  // namespace tamsel
