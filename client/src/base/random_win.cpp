/*
 * Fills a string of the requested length from the system-preferred generator in one
 * BCryptGenRandom call.
 */
#include <windows.h>
#include <bcrypt.h>

#include "base/random.h"

namespace tamsel {

std::optional<std::string> systemRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count == 0) return bytes;
    // The call takes a 32-bit ULONG count, so a larger request answers nullopt.
    if (count > 0xffffffffu) return std::nullopt;
    NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                      static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return std::nullopt;
    return bytes;
}

}  // namespace tamsel
