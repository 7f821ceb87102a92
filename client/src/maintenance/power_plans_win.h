#pragma once
#include "maintenance/power_plans.h"

namespace tamsel {

// powercfg.exe of the system folder.
PowercfgRunner systemPowercfg();

}  // namespace tamsel
