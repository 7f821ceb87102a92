#pragma once
#include <windows.h>

#include <string>

#include "sysinfo/hardware.h"

namespace tamsel {

// The 64-bit Program Files folder from the known folder, never from the
// environment; "C:\Program Files" when the known folder cannot be read.
std::wstring programFilesFolder();

// Program Files and the shell of this machine.
OcToolSeams systemOcToolSeams();

}  // namespace tamsel
