/*
 * Hosts without powercfg report an empty plan name.
 */
#include "maintenance/power_plans.h"

namespace tamsel {

std::string powerPlan() { return ""; }

}  // namespace tamsel
