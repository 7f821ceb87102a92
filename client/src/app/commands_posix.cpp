#include "app/commands.h"

namespace tamsel {

// The host build has no shell, drives or icons: those commands answer "".
PlatformCommands platformCommands() { return {}; }

}  // namespace tamsel
