#include "overlay/edge_glow.h"

namespace tamsel {

// The host build has no overlay windows.
void requestEdgeGlowRepaint() {}
void setEdgeGlow(int) {}

}  // namespace tamsel
