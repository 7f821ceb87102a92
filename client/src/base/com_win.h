#pragma once
// Scopes for COM work: an interface released, a BSTR freed and the thread's
// apartment left when the scope ends, also when the work throws.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "base/apartment.h"

namespace tamsel {

template <typename Interface>
struct Released {
    Interface* p = nullptr;
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() {
        if (p) p->Release();
    }
};

struct Bstr {
    BSTR s;
    explicit Bstr(const std::wstring& text) : s(SysAllocString(text.c_str())) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s); }
};

struct ApartmentScope {
    bool entered = enterThreadApartment();
    ApartmentScope() = default;
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;
    ~ApartmentScope() { leaveThreadApartment(entered); }
};

}  // namespace tamsel
