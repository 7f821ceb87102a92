#pragma once
// Media commands for systems without media sessions: the distinct app
// commands (play, pause, next, ...) to the window in front, which passes what
// it does not handle on to the shell and so to the player.
#include "tools/desktop_tools.h"

namespace tamsel {

// False when no window took the command.
bool sendMediaAppCommand(MediaCommand command);

}  // namespace tamsel
