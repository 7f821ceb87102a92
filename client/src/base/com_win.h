#pragma once
// Scopes for COM work: an interface released, a BSTR or a COM-allocated
// string freed and the thread's apartment left when the scope ends, also when
// the work throws.
#include <windows.h>
#include <objbase.h>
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

// A string the callee allocated with CoTaskMemAlloc (an endpoint's id...).
struct CoTaskString {
    LPWSTR s = nullptr;
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { CoTaskMemFree(s); }
};

// COM for one call on a thread whatever its apartment: the multithreaded
// apartment when the thread has none yet. On a thread that is already a
// single-threaded apartment (the page bridge's worker) entering fails and the
// thread's own COM serves the call; only what this scope set up is undone,
// so that thread keeps its COM afterwards.
struct CallComScope {
    bool entered = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));  // S_FALSE too
    CallComScope() = default;
    CallComScope(const CallComScope&) = delete;
    CallComScope& operator=(const CallComScope&) = delete;
    ~CallComScope() {
        if (entered) CoUninitialize();
    }
};

struct ApartmentScope {
    bool entered = enterThreadApartment();
    ApartmentScope() = default;
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;
    ~ApartmentScope() { leaveThreadApartment(entered); }
};

}  // namespace tamsel
