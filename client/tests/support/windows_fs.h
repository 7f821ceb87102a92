#pragma once
// Windows test helpers: the link helpers and the environment (Windows tests only).
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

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

// The ids of the running processes whose program file is `name` (any case).
inline std::vector<DWORD> processesNamed(const std::wstring& name) {
    std::vector<DWORD> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) ids.push_back(entry.th32ProcessID);
    CloseHandle(snap);
    return ids;
}

}  // namespace tamsel::test
