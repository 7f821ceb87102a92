/*
 * Enters the thread's multithreaded COM apartment, and leaves it only when entering succeeded.
 */
#include <windows.h>
#include <objbase.h>

#include "assistant/task_apartment.h"

namespace tamsel {

bool enterTaskApartment() { return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }

void leaveTaskApartment(bool entered) {
    if (entered) CoUninitialize();
}

}  // namespace tamsel
