#pragma once
// Windows test helpers: the link helpers and the environment (Windows tests only).
#include <windows.h>

#include <string>

#include "support/links.h"

namespace tamsel::test {

// Sets an environment variable (or removes it, with nullptr) for the scope's
// length.
struct EnvOverride {
    std::wstring name;
    std::wstring old;
    bool had;
    EnvOverride(const wchar_t* n, const wchar_t* value) : name(n) {
        std::wstring buffer(32767, L'\0');
        DWORD got = GetEnvironmentVariableW(n, buffer.data(), static_cast<DWORD>(buffer.size()));
        had = got > 0 && got < buffer.size();
        if (had) old.assign(buffer.data(), got);
        SetEnvironmentVariableW(n, value);
    }
    EnvOverride(const wchar_t* n, const std::wstring& value) : EnvOverride(n, value.c_str()) {}
    ~EnvOverride() { SetEnvironmentVariableW(name.c_str(), had ? old.c_str() : nullptr); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
};

}  // namespace tamsel::test
