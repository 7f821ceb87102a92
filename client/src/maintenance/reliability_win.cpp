/*
 * Binds the diagnostics report to the live WMI query runner of this machine.
 */
#include "maintenance/reliability.h"
#include "sysinfo/wmi_win.h"

namespace tamsel {

std::string diagReport() { return reliabilityReport(runWmiQuery); }

}  // namespace tamsel
