#pragma once
// The assistant service's address (TAMSEL_API_BASE, the page's "apiBase") and
// the Google sign-in client id (cmake/ServiceConfig.cmake), both fixed when the
// program is built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

// Every endpoint path starts with this prefix.
inline constexpr char kServiceBasePath[] = "/v1";

struct ServiceAddress {
    std::string host;        // without scheme or port
    bool secure = true;      // https
    std::uint32_t port = 0;  // 0: the scheme's default
    std::string origin;      // scheme://host[:port], no trailing slash (the page's "apiBase")
};

// Reads "https://host[:port]" or "http://127.0.0.1[:port]" / "http://localhost[:port]"
// (trailing slashes allowed). Anything else, plain HTTP to any other host
// included, gives nullopt: the account token must never travel in the clear.
std::optional<ServiceAddress> parseServiceAddress(std::string_view url);

// The address this build talks to; nullopt when the build names none (or one
// this parser refuses).
std::optional<ServiceAddress> builtInServiceAddress();

// The OAuth client id of this build; empty when sign-in is not offered.
std::string googleClientId();

}  // namespace tamsel
