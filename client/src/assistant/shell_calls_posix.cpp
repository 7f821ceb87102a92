#include "assistant/shell_calls.h"

namespace tamsel {

void requestEdgeGlowRepaint() {}

}  // namespace tamsel
