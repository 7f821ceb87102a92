#pragma once
#include "maintenance/security.h"

namespace tamsel {

// The two lists of the status, from this machine's profile and registry.
std::string riskyFilesJson();
std::string scanStartupEntries();

}  // namespace tamsel
