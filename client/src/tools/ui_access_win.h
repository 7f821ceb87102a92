#pragma once
// The Windows side of the input, screen-reading and application tools: fills
// their slots of the desktop ports.
#include "tools/desktop_tools.h"

namespace tamsel {

void addUiPorts(DesktopPort& ports);

}  // namespace tamsel
