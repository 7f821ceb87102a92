#pragma once
#include "maintenance/startup.h"

namespace tamsel {

// The registry, the Startup folders and the file system behind the list.
StartupPlatform windowsStartupPlatform();

}  // namespace tamsel
