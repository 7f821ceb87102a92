/*
 * Posts a repaint message to the edge glow's thread, only while it runs with a known id.
 */
#include <windows.h>

#include "assistant/smart_mode.h"

namespace tamsel {

void requestEdgeGlowRepaint() {
    auto& glow = edgeGlowState();
    if (glow.threadRunning && glow.threadId) PostThreadMessageW(glow.threadId, 0x8003, 0, 0);
}

}  // namespace tamsel
