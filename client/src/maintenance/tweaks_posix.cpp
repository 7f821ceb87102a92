/*
 * Builds without Windows report empty states and 0 for every switch and reset.
 */
#include "maintenance/tweaks.h"

namespace tamsel {

std::string tweakStates() { return ""; }
int tweakSet(const std::string&, std::int64_t) { return 0; }
int tweakReset() { return 0; }

}  // namespace tamsel
