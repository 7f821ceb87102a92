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
    explicit Released(Interface* taken) : p(taken) {}
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    Released(Released&& other) noexcept : p(other.p) { other.p = nullptr; }
    Released& operator=(Released&& other) noexcept {
        if (this != &other) {
            reset();
            p = other.p;
            other.p = nullptr;
        }
        return *this;
    }
    ~Released() { reset(); }
    void reset() {
        if (p) p->Release();
        p = nullptr;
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
