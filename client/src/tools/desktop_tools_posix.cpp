#include "tools/desktop_tools.h"

namespace tamsel {

// Nothing of the desktop to reach on the host build.
DesktopPorts machineDesktopPorts() { return {}; }

}  // namespace tamsel
