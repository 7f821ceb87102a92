#pragma once
// Google sign-in for the page: the OAuth 2.0 authorization-code flow with
// PKCE for an installed program. The system browser shows Google's consent
// page; a one-shot listener on 127.0.0.1 catches the redirect. The page gets
// the code, the verifier and the redirect URI and finishes with the service;
// no token exchange happens here.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/seam.h"

namespace tamsel {

// The page's sign-in waits up to 180 s for the browser, on a service thread
// of its own, so that the page's other commands go on being answered
// meanwhile. "googleSignIn" starts it (startGoogleSignIn: true when a sign-in
// runs now, the one just started or one already running; false when none
// could start) and the page then polls "googleSignInStatus" until it ends.
// Its proof is the compact JSON {"code","code_verifier","redirect_uri"}, or ""
// when no code came back. The authorization request carries a random state
// of its own; the listener takes only the redirect that brings it back, so a
// local process that reaches the port first cannot hand in a code of its
// choosing.
bool startGoogleSignIn();
// Where the page's sign-in stands: none (none runs, or its end was told),
// running, or done with its proof. A done is told once: taking it forgets
// the proof.
struct SignInStatus {
    enum class State { none, running, done } state = State::none;
    std::string proof;
};
SignInStatus takeGoogleSignInStatus();
// "googleSignInStatus"'s reply: {"state":"none"}, {"state":"running"} or
// {"state":"done","proof":"..."}.
std::string signInStatusJson(const SignInStatus& status);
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
    // The wait also ends when a stop is asked here (the program quits) or
    // the program's shutdown is requested.
    std::stop_token stop;
};
SignInOptions defaultSignInOptions();
std::string googleSignInWith(const SignInOptions& options);

// Where the page's sign-in takes its options from: defaultSignInOptions()
// unless a test installs its own (a stand-in browser).
using SignInPort = std::function<SignInOptions()>;
Seam<SignInPort>& signInSeam();

// Pieces of the flow, kept apart so they can be checked on their own.
// The target of a request whose first line is "GET <target> HTTP/<version>";
// nothing for any other request.
std::optional<std::string_view> getRequestTarget(std::string_view request);
// The percent-decoded value of the query parameter of that name (matched by
// its whole decoded name), the first when there are several; nothing when the
// target has none.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name);
// The decoded "code" parameter of a GET request's target; "" when there is
// none.
std::string oauthCodeFromRequest(std::string_view request);

// What a request on the loopback port is to the sign-in that waits there.
struct OAuthRedirect {
    // notOurs: anything but the redirect of this sign-in (another path, no or
    // another state, a second state or code). code: its code. refused: this
    // sign-in's redirect without a code (the user said no).
    enum class Kind { notOurs, code, refused } kind = Kind::notOurs;
    std::string code;
};
// The request counts only on the expected path with exactly one "state"
// parameter equal to state.
OAuthRedirect readOAuthRedirect(std::string_view request, std::string_view expectedPath, std::string_view state);

std::string authorizationUrl(std::string_view clientId, std::string_view redirectUri,
                             std::string_view codeChallenge, std::string_view state);
// The complete HTTP reply for the browser: the signed-in page or the
// cancelled one, with its length in bytes.
std::string oauthRedirectReply(bool signedIn);
// The reply to a request that is not this sign-in's redirect: 400, a page
// that says so, and the sign-in goes on waiting.
std::string oauthNotOursReply();
std::string signInResultJson(std::string_view code, std::string_view codeVerifier,
                             std::string_view redirectUri);

// SHA-256 through the platform's cryptography provider; "" on any failure.
std::string sha256Digest(std::string_view bytes);

}  // namespace tamsel
