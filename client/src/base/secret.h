#pragma once
// The platform's protection of secret bytes for this user: DPAPI on Windows;
// none on the host build, where a token is therefore never written.
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

std::optional<std::string> platformProtectBytes(std::string_view bytes);
std::optional<std::string> platformUnprotectBytes(std::string_view bytes);

}  // namespace tamsel
