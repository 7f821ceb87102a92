/*
 * Picks this machine's data folder from LOCALAPPDATA, else the temporary path, and reads the
 * thread id.
 */
#include <windows.h>

#include "base/local_data.h"

namespace tamsel {

std::filesystem::path platformLocalDataFolder() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
    // A result of MAX_PATH or more means the value did not fit, so it falls through to the next
    // choice.
    if (n > 0 && n < MAX_PATH) return std::filesystem::path(std::wstring(buffer, n) + L"\\Tamsel");
    n = GetTempPathW(MAX_PATH, buffer);
    if (n > 0 && n < MAX_PATH) return std::filesystem::path(std::wstring(buffer, n) + L"Tamsel");
    return {};
}

std::uint64_t currentThreadNumber() { return GetCurrentThreadId(); }

}  // namespace tamsel
