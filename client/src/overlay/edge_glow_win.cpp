#include <windows.h>

#include "overlay/edge_glow.h"

namespace tamsel {

void requestEdgeGlowRepaint() {
    auto& glow = edgeGlowState();
    if (glow.threadRunning && glow.threadId) PostThreadMessageW(glow.threadId, kEdgeGlowRepaint, 0, 0);
}

}  // namespace tamsel
