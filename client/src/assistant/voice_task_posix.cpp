#include <vector>

#include "assistant/voice_seams.h"
#include "assistant/voice_task.h"
#include "overlay/annotations.h"

namespace tamsel {

// The host build has no screen: pointers have nowhere to go.
void platformPostPointers(const ScreenRect&, std::vector<OverlayItem>, std::uint32_t) {}
void platformHidePointers() {}
ScreenPoint pointerPosition() { return {}; }

}  // namespace tamsel
