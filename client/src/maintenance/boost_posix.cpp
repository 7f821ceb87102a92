/*
 * On the host build these entry points touch nothing: boost and gamePrioritize report 1, listApps
 * returns "", and gameClear returns 0.
 */
#include "maintenance/boost.h"

namespace tamsel {

int boost(std::int64_t) { return 1; }
std::string listApps() { return ""; }
int gamePrioritize(std::uint32_t) { return 1; }
int gameClear(std::uint32_t) { return 0; }

}  // namespace tamsel
