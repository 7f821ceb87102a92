#include "assistant/live_session.h"

namespace tamsel {

// The host build has no windows: the session runs without its pill.
LivePillPort platformLivePillPort() {
    LivePillPort p;
    p.create = [](std::atomic<bool>*) -> void* { return nullptr; };
    p.setState = [](void*, LivePillState) {};
    p.pump = [] {};
    p.destroy = [](void*) {};
    p.cursor = [](std::int32_t& x, std::int32_t& y) {
        x = y = 0;
        return true;
    };
    return p;
}

}  // namespace tamsel
