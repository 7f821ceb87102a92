#pragma once
// The COM apartment of a thread that runs shell, WMI or GDI+ work: a
// single-threaded apartment on Windows, nothing on the host build.

namespace tamsel {

// True when this call entered the apartment and leaveThreadApartment must
// undo it.
bool enterThreadApartment();
void leaveThreadApartment(bool entered);

}  // namespace tamsel
