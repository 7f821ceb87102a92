// The host build has no Windows file system to clean or scan: these page
// commands answer "" there.
#include "maintenance/cleanup.h"
#include "maintenance/deep_scan.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/uninstall.h"

namespace tamsel {

std::string cleanupSize(const std::string&) { return ""; }
std::string cleanupRun(const std::string&) { return ""; }
std::string deepScan(const std::string&) { return ""; }
std::string deepClean(const std::string&) { return ""; }
std::string deepDelete(const std::string&, bool) { return ""; }
std::string diskList(const std::string&) { return ""; }
std::string dirSize(const std::string&) { return ""; }
CommandOperation uninstallOperation(std::string_view) { return {}; }

}  // namespace tamsel
