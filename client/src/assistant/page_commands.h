#pragma once
// The assistant's page commands, in the order the page lists them.
#include <vector>

#include "base/page_command.h"

namespace tamsel {

std::vector<CommandRow> assistantPageCommands();

}  // namespace tamsel
