#include "overlay/edge_glow.h"

#include "base/text.h"

namespace tamsel {

EdgeGlowState& edgeGlowState() {
    // Never destroyed: the detached glow thread may still read it at exit.
    static EdgeGlowState* state = new EdgeGlowState;
    return *state;
}

void setEdgeGlowTint(std::int64_t tint) {
    edgeGlowState().tint = static_cast<int>(clampInt(tint, 0, 2));
    requestEdgeGlowRepaint();
}

}  // namespace tamsel
