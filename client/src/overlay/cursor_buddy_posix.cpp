#include "overlay/cursor_buddy.h"

namespace tamsel {

// The host build has no window: the start reports at once that there is none.
void startCursorBuddyThread(CursorBuddy& buddy) { buddy.gate.report(false); }
void wakeCursorBuddy() {}

}  // namespace tamsel
