/*
 * The host build has no COM apartment: entering reports false, and leaving does nothing.
 */
#include "assistant/task_apartment.h"

namespace tamsel {

bool enterTaskApartment() { return false; }
void leaveTaskApartment(bool) {}

}  // namespace tamsel
