#pragma once
// The maintenance engine's page commands, in the order the page lists them.
#include <vector>

#include "base/page_command.h"

namespace tamsel {

std::vector<CommandRow> maintenancePageCommands();

}  // namespace tamsel
