#pragma once
#include "maintenance/power_plans.h"

namespace tamsel {

// powercfg.exe of the system folder.
PowercfgRunner systemPowercfg();
// powercfg.exe is in the system folder, so a run that failed was its refusal.
bool systemPowercfgPresent();

}  // namespace tamsel
