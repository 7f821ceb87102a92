#include <chrono>

#include "assistant/hold_combo.h"

namespace tamsel {

// The host build has no keyboard to read: nothing is ever down.
HoldKeyboard platformHoldKeyboard() {
    HoldKeyboard k;
    k.isDown = [](std::int32_t) { return false; };
    k.sendCtrlPair = [] {};
    k.nowMs = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    return k;
}

}  // namespace tamsel
