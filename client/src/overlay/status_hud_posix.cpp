#include "overlay/status_hud.h"

namespace tamsel {

// The host build has no window: the start reports at once that there is none.
void startStatusHudThread(StatusHud& hud) { hud.gate.report(false); }
void wakeStatusHud() {}

}  // namespace tamsel
