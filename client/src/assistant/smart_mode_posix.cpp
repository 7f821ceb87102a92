#include "assistant/smart_mode.h"

namespace tamsel {

void requestEdgeGlowRepaint() {}

}  // namespace tamsel
