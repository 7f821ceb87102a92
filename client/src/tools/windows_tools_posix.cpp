#include "tools/windows_tools.h"

namespace tamsel {

// The host build has no Windows to act on: every port is empty, and each tool
// answers that it could not do its work.
WindowsToolPort systemWindowsToolPort() { return {}; }

}  // namespace tamsel
