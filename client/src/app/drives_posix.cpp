#include "app/drives.h"

namespace tamsel {

// The host build has no drives to report and no icons to draw.
std::string getDiskFree() { return {}; }
std::string listDrives() { return {}; }
std::string appIcon(const std::string&) { return {}; }

}  // namespace tamsel
