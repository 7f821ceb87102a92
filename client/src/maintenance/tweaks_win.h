#pragma once
#include "maintenance/tweaks.h"

namespace tamsel {

// The switches on this machine's registry and powercfg.exe.
TweakSeams systemTweakSeams();

}  // namespace tamsel
