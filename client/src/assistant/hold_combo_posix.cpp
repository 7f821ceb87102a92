#include "assistant/hold_combo.h"
#include "base/clock.h"

namespace tamsel {

// The host build has no keyboard to read: nothing is ever down.
HoldKeyboardPort platformHoldKeyboard() {
    HoldKeyboardPort k;
    k.isDown = [](std::int32_t) { return false; };
    k.sendCtrlPair = [] {};
    k.nowMs = [] { return static_cast<std::uint64_t>(steadyMilliseconds()); };
    return k;
}

}  // namespace tamsel
