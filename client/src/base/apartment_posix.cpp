/*
 * The host build has no apartment, so nothing is ever entered and nothing is undone.
 */
#include "base/apartment.h"

namespace tamsel {

bool enterThreadApartment() { return false; }
void leaveThreadApartment(bool) {}

}  // namespace tamsel
