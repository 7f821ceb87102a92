#pragma once
// Windows test helpers: the link helpers and the environment (Windows tests only).
#include <windows.h>

#include <string>

#include "support/links.h"

namespace tamsel::test {

// Sets an environment variable for the scope's length.
struct EnvOverride {
    std::wstring name;
    std::wstring old;
    bool had;
    EnvOverride(const wchar_t* n, const std::wstring& value) : name(n) {
        wchar_t buffer[1024];
        DWORD got = GetEnvironmentVariableW(n, buffer, 1024);
        had = got > 0 && got < 1024;
        if (had) old.assign(buffer, got);
        SetEnvironmentVariableW(n, value.c_str());
    }
    ~EnvOverride() { SetEnvironmentVariableW(name.c_str(), had ? old.c_str() : nullptr); }
};

}  // namespace tamsel::test
