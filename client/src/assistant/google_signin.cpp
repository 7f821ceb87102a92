#include "assistant/google_signin.h"

#include <algorithm>

#include "assistant/service_config.h"
#include "base/text.h"

namespace tamsel {
namespace {

constexpr std::string_view kSignedInPage =
    "<!doctype html><meta charset=utf-8><title>Tamsel - signed in</title><body "
    "style='font-family:system-ui;background:#0d1119;color:#eaf0fb;text-align:center;padding-top:"
    "64px;margin:0'><div style='font-size:56px;line-height:1;color:#37c98b'>\xE2\x9C\x93</div><h2 "
    "style='margin:14px 0 6px'>You're signed in</h2><p style='color:#9fb0c8;margin:0 0 "
    "6px'>Tamsel is ready to go.</p><p style='color:#6b7c93;margin:0;font-size:14px'>You can "
    "close this tab.</p></body>";

constexpr std::string_view kCancelledPage =
    "<!doctype html><meta charset=utf-8><body "
    "style='font-family:system-ui;background:#0d1119;color:#eaf0fb;text-align:center;padding-top:"
    "70px'><h2>Sign-in cancelled</h2><p>You can close this tab and return to Tamsel.</p></body>";

constexpr char kAuthorizationEndpoint[] = "https://accounts.google.com/o/oauth2/v2/auth";

}  // namespace

bool googleReady() { return !googleClientId().empty(); }

std::string googleSignIn() { return googleSignInWith(defaultSignInOptions()); }

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string oauthCodeFromRequest(std::string_view request) {
    // std::search and std::find rather than string_view::find: GCC 12 warns
    // falsely about the bound of the memchr that find inlines here.
    constexpr std::string_view kGet = "GET ";
    auto get = std::search(request.begin(), request.end(), kGet.begin(), kGet.end());
    if (get == request.end()) return {};
    auto targetBegin = get + kGet.size();
    std::string_view target(targetBegin, std::find(targetBegin, request.end(), ' '));
    auto code = target.find("code=");
    if (code == std::string_view::npos) return {};
    std::string_view value = target.substr(code + 5);
    return percentDecodeLenient(value.substr(0, value.find('&')));
}

std::string authorizationUrl(std::string_view clientId, std::string_view redirectUri,
                             std::string_view codeChallenge) {
    return std::string(kAuthorizationEndpoint) + "?response_type=code&client_id=" +
           percentEncode(clientId) + "&redirect_uri=" + percentEncode(redirectUri) +
           "&scope=" + percentEncode("openid email profile") +
           "&code_challenge=" + std::string(codeChallenge) +
           "&code_challenge_method=S256&prompt=select_account";
}

std::string oauthRedirectReply(bool signedIn) {
    std::string_view page = signedIn ? kSignedInPage : kCancelledPage;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: "
           "close\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\n\r\n" + std::string(page);
}

std::string signInResultJson(std::string_view code, std::string_view codeVerifier,
                             std::string_view redirectUri) {
    return dumpCompact(nlohmann::json{{"code", std::string(code)},
                                      {"code_verifier", std::string(codeVerifier)},
                                      {"redirect_uri", std::string(redirectUri)}});
}

}  // namespace tamsel
