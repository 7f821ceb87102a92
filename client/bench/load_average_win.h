#pragma once
// The Linux load average for Windows benchmarks run under Wine.
#include <windows.h>

#include <string>

namespace tamsel::bench {

// The three load figures when run under Wine, else "unknown".
inline std::string loadAverage() {
    HANDLE h = CreateFileW(L"\\\\?\\unix\\proc\\loadavg", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "unknown";
    char buffer[128] = {};
    DWORD got = 0;
    ReadFile(h, buffer, sizeof(buffer) - 1, &got, nullptr);
    CloseHandle(h);
    std::string text(buffer, got);
    std::size_t third = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return text.substr(0, third);
}

}  // namespace tamsel::bench
