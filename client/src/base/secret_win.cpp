/*
 * Wraps DPAPI's CryptProtectData and CryptUnprotectData for the current user, with no prompt
 * allowed. The output blob is held by a UniqueLocalMemory while it is copied into the returned
 * string. A failing call answers nullopt.
 */
#include <windows.h>
#include <dpapi.h>

#include "base/handles_win.h"
#include "base/secret.h"

namespace tamsel {

std::optional<std::string> platformProtectBytes(std::string_view bytes) {
    DATA_BLOB in{static_cast<DWORD>(bytes.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{};
    // The "Tamsel" description is stored inside the protected blob, so unprotecting does not have
    // to ask for it.
    if (!CryptProtectData(&in, L"Tamsel", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    UniqueLocalMemory owned(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

std::optional<std::string> platformUnprotectBytes(std::string_view bytes) {
    DATA_BLOB in{static_cast<DWORD>(bytes.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    UniqueLocalMemory owned(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

}  // namespace tamsel
