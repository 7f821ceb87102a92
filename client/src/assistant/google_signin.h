#pragma once
// Google sign-in for the page: the OAuth 2.0 authorization-code flow with
// PKCE for an installed program. The system browser shows Google's consent
// page; a one-shot listener on 127.0.0.1 catches the redirect. The page gets
// the code, the verifier and the redirect URI and finishes with the service;
// no token exchange happens here.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tamsel {

// Page commands. googleSignIn blocks for up to 180 s and answers the compact
// JSON {"code","code_verifier","redirect_uri"}, or "" when no code came back.
std::string googleSignIn();
bool googleReady();

struct SignInOptions {
    std::string clientId;
    // Opens the authorization URL; the default hands it to the shell's "open".
    std::function<bool(const std::string& url)> openBrowser;
    // The whole wait for the browser to come back.
    std::chrono::milliseconds wait{180000};
    // How long one connection may stay silent before it is dropped (browsers
    // open connections ahead of need and may never use them).
    std::chrono::milliseconds idleConnection{15000};
};
SignInOptions defaultSignInOptions();
std::string googleSignInWith(const SignInOptions& options);

// Pieces of the flow, kept apart so they can be checked on their own.
std::string percentEncode(std::string_view text);
// The decoded value of "code=" in the target of the request's "GET " line;
// "" when there is none.
std::string oauthCodeFromRequest(std::string_view request);
std::string authorizationUrl(std::string_view clientId, std::string_view redirectUri,
                             std::string_view codeChallenge);
// The complete HTTP reply for the browser: the signed-in page or the
// cancelled one, with its length in bytes.
std::string oauthRedirectReply(bool signedIn);
std::string signInResultJson(std::string_view code, std::string_view codeVerifier,
                             std::string_view redirectUri);

// SHA-256 through the platform's cryptography provider; "" on any failure.
std::string sha256Digest(std::string_view bytes);

}  // namespace tamsel
