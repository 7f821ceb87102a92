// The host build reads none of the machine's sensors: every value of a
// reading is unknown.
#include "sysinfo/vitals.h"

namespace tamsel {

VitalsSources systemVitalsSources() { return {}; }

double readCpuTemperature() { return -1; }

}  // namespace tamsel
