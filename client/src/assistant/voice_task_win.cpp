// The reply pointers go to the overlay's pointer thread, which owns their
// windows; the pointer's position is the mouse cursor's.
#include <windows.h>

#include "assistant/voice_seams.h"
#include "assistant/voice_task.h"
#include "overlay/overlay_windows_win.h"

namespace tamsel {

void platformPostPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs) {
    showPointers(region, std::move(items), autoClearMs);
}

void platformHidePointers() { hidePointers(); }

ScreenPoint pointerPosition() {
    POINT p{};
    if (!GetCursorPos(&p)) return {};
    return {p.x, p.y};
}

}  // namespace tamsel
