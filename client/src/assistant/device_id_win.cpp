/*
 * Reads the machine GUID from the registry and drive C:'s volume serial. Either one is passed to
 * formatDeviceId as absent when its read fails.
 */
#include <windows.h>

#include "assistant/device_id.h"
#include "base/handles_win.h"

namespace tamsel {

std::string computeDeviceId() {
    std::optional<std::u16string_view> guid;
    wchar_t buffer[128] = {};
    UniqueRegKey key;
    // KEY_WOW64_64KEY makes a 32-bit build read the 64-bit registry view instead of the redirected
    // one.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_READ | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS) {
        DWORD type = 0;
        // On input this holds the buffer's capacity in bytes (128 wide characters). On success it
        // holds the count written.
        DWORD bytes = sizeof(buffer);
        // A wrong type, an empty value or one starting with NUL all count as unreadable. A larger
        // value makes the call fail and leaves the GUID absent.
        if (RegQueryValueExW(key.get(), L"MachineGuid", nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer), &bytes) == ERROR_SUCCESS &&
            type == REG_SZ && bytes >= sizeof(wchar_t) && buffer[0] != L'\0') {
            // The stored value need not end with a NUL: only the bytes returned count.
            guid = std::u16string_view(reinterpret_cast<const char16_t*>(buffer),
                                       bytes / sizeof(wchar_t));
        }
    }
    std::optional<std::uint32_t> serial;
    DWORD value = 0;
    // Only the serial is asked for; every other output is passed as null.
    if (GetVolumeInformationW(L"C:\\", nullptr, 0, &value, nullptr, nullptr, nullptr, 0)) {
        serial = value;
    }
    return formatDeviceId(guid, serial);
}

}  // namespace tamsel
