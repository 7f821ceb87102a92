#pragma once
#include <vector>

#include "maintenance/watch.h"

namespace tamsel {

// Every drive letter present, A to Z, with its type and space.
std::vector<DriveSpace> currentDriveSpaces();

}  // namespace tamsel
