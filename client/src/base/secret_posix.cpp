#include "base/secret.h"

namespace tamsel {

// The host build has no data-protection service: a token cannot be protected,
// so it is never written (tests install their own backend).
std::optional<std::string> platformProtectBytes(std::string_view) { return std::nullopt; }
std::optional<std::string> platformUnprotectBytes(std::string_view) { return std::nullopt; }

}  // namespace tamsel
