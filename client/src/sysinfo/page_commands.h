#pragma once
// The system information and search page commands, in the order the page lists them.
#include <vector>

#include "base/page_command.h"

namespace tamsel {

std::vector<CommandRow> sysinfoPageCommands();

}  // namespace tamsel
