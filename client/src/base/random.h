#pragma once
// Random bytes from the operating system's generator, for secrets.
#include <cstddef>
#include <optional>
#include <string>

namespace tamsel {

// BCryptGenRandom on Windows, getrandom on Linux; nullopt when it fails.
std::optional<std::string> systemRandomBytes(std::size_t count);

}  // namespace tamsel
