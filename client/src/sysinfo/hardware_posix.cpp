// The host build enumerates no graphics adapters and opens nothing.
#include "sysinfo/hardware.h"

namespace tamsel {

void detectPrimaryGpu(std::string& vendor, std::string&) { vendor = "unknown"; }

bool existsUnderProgramFiles(const std::string&) { return false; }

int openOcTool(const std::string&) { return 2; }

}  // namespace tamsel
