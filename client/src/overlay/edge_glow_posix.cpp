#include "overlay/edge_glow.h"

namespace tamsel {

void requestEdgeGlowRepaint() {}

}  // namespace tamsel
