#pragma once
// Values fixed when the program is built (client/CMakeLists.txt).
#include <string_view>

namespace tamsel {

// The short commit id of the build: seven lower-case hexadecimal characters.
std::string_view buildId();
// The assistant service's origin: https (or http to loopback), no trailing slash.
std::string_view apiBaseUrl();

}  // namespace tamsel
