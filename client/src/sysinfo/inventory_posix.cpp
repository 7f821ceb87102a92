#include "sysinfo/inventory.h"

namespace tamsel {

// The host has no WMI: its report is that of a machine that answers no query.
WmiQueryRunner platformWmiQuery() { return {}; }

}  // namespace tamsel
