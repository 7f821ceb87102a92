#include "sysinfo/inventory.h"
#include "sysinfo/wmi_win.h"

namespace tamsel {

WmiQueryRunner platformWmiQuery() { return runWmiQuery; }

}  // namespace tamsel
