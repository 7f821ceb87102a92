#include "tools/desktop_tools.h"

namespace tamsel {

// Nothing of the desktop to reach on the host build.
DesktopPort machineDesktopPort() { return {}; }

}  // namespace tamsel
