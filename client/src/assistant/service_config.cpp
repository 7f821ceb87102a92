/*
 * Turns the build's fixed service address into scheme, host, port and origin, refusing plain HTTP
 * to any host but the two loopback names, and supplies the build's sign-in client id.
 */
#include "assistant/service_config.h"

#include <cctype>

#include "base/build_info.h"
#include "tamsel_service_config.h"

namespace tamsel {

std::optional<ServiceAddress> parseServiceAddress(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    ServiceAddress a;
    std::string_view rest;
    if (url.starts_with("https://")) {
        a.secure = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        a.secure = false;
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    std::string_view host = rest, port;
    if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // Five digits at most keeps value under 100000, so the sum cannot overflow before the
        // range check; "70000" passes here and is refused below.
        if (port.empty() || port.size() > 5) return std::nullopt;
        std::uint32_t value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        a.port = value;
    }
    if (host.empty()) return std::nullopt;
    // Only letters, digits, dots and hyphens are accepted, so a path, query, user part or
    // bracketed IPv6 host refuses the whole address.
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::nullopt;
    }
    if (!a.secure && host != "127.0.0.1" && host != "localhost") return std::nullopt;
    a.host = std::string(host);
    a.origin = std::string(url);
    return a;
}

std::optional<ServiceAddress> builtInServiceAddress() {
    return parseServiceAddress(apiBaseUrl());
}

std::string googleClientId() { return TAMSEL_GOOGLE_CLIENT_ID; }

}  // namespace tamsel
