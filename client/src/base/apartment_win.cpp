#include <windows.h>
#include <objbase.h>

#include "base/apartment.h"

namespace tamsel {

bool enterThreadApartment() {
    // S_FALSE (already initialised in this mode) still needs its matching
    // CoUninitialize; RPC_E_CHANGED_MODE does not.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return SUCCEEDED(hr);
}

void leaveThreadApartment(bool entered) {
    if (entered) CoUninitialize();
}

}  // namespace tamsel
