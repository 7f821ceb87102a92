/*
 * Drives the page's Google sign-in and parses the OAuth redirect that ends it. startGoogleSignIn
 * claims one shared status slot, runs googleSignInWith on a service thread and leaves the proof in
 * that slot. takeGoogleSignInStatus hands the proof out once and clears the slot. The request
 * helpers go from a raw HTTP request to its GET target and then to its query parameters;
 * readOAuthRedirect combines them to accept only the redirect whose path and state match. The rest
 * build the authorization URL, the browser's HTTP replies and the proof JSON.
 */
#include "assistant/google_signin.h"

#include <algorithm>
#include <utility>

#include "assistant/service_config.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/owned_threads.h"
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

constexpr std::string_view kNotOursPage =
    "<!doctype html><meta charset=utf-8><body "
    "style='font-family:system-ui;background:#0d1119;color:#eaf0fb;text-align:center;padding-top:"
    "70px'><h2>This link does not belong to your sign-in</h2><p>Tamsel is still waiting for the sign-in "
    "it started. If you did not open this page, close it.</p></body>";

constexpr char kAuthorizationEndpoint[] = "https://accounts.google.com/o/oauth2/v2/auth";

}  // namespace

// Ready means only that a client id is configured; nothing is contacted.
bool googleReady() { return !googleClientId().empty(); }

Seam<SignInPort>& signInSeam() {
    // Built once, on first use. startGoogleSignIn reads the port again on every call, so an
    // installed port takes effect from the next sign-in.
    static Seam<SignInPort> seam{SignInPort(defaultSignInOptions)};
    return seam;
}

namespace {

// The page's sign-in: at most one runs; its end waits here until the page
// reads it.
Guarded<SignInStatus>& pageSignIn() {
    static Guarded<SignInStatus> run;
    return run;
}

}  // namespace

bool startGoogleSignIn() {
    SignInOptions options = signInSeam().get()();
    if (options.clientId.empty()) return false;
    // The check and the switch to running happen under one lock, so two quick calls cannot both
    // start a thread.
    const bool begin = pageSignIn().with([](SignInStatus& run) {
        if (run.state == SignInStatus::State::running) return false;
        run = {SignInStatus::State::running, {}};
        return true;
    });
    if (!begin) return true;  // the page polls the one already running
    const bool started = startOwnedThread(ThreadLane::Service, "google sign-in",
                                          [options = std::move(options)](std::stop_token stop) mutable {
        // The stop token handed to this thread replaces any token in the options, so the browser
        // wait ends when the thread is asked to stop.
        options.stop = stop;
        std::string proof;
        try {
            proof = googleSignInWith(options);
        } catch (...) {
            // No code came back; the page is told the sign-in ended.
            logCaught("signin", "the browser sign-in");
        }
        // Done is set on every way out, exceptions included; an empty proof tells the page that no
        // code came back.
        pageSignIn().with([&](SignInStatus& run) { run = {SignInStatus::State::done, std::move(proof)}; });
    });
    // When no thread could start, the slot goes back to none, so the page is not left polling a
    // running state that never ends, and a later call can try again.
    if (!started) pageSignIn().with([](SignInStatus& run) { run = {}; });
    return started;
}

SignInStatus takeGoogleSignInStatus() {
    return pageSignIn().with([](SignInStatus& run) {
        // Running and none are reported without clearing; only a done is consumed, and the slot
        // then returns to none.
        if (run.state != SignInStatus::State::done) return SignInStatus{run.state, {}};
        return std::exchange(run, SignInStatus{});
    });
}

std::string signInStatusJson(const SignInStatus& status) {
    switch (status.state) {
        case SignInStatus::State::running:
            return R"({"state":"running"})";
        case SignInStatus::State::done:
            // The state first, as in the other replies (the writer orders keys by name).
            return R"({"state":"done","proof":)" + dumpCompact(nlohmann::json(status.proof)) + "}";
        case SignInStatus::State::none:
            break;
    }
    return R"({"state":"none"})";
}

std::optional<std::string_view> getRequestTarget(std::string_view request) {
    // The first line ends at the first CR or LF; with neither, the whole request counts as the
    // line.
    std::string_view line = request.substr(0, std::min(request.find('\r'), request.find('\n')));
    constexpr std::string_view kGet = "GET ";
    if (!line.starts_with(kGet)) return std::nullopt;
    line.remove_prefix(kGet.size());
    // Exactly one space must separate target and version: "GET /?code=x HTTP/1.1" yields
    // "/?code=x", while a double space before the target or before the version yields nothing.
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    std::string_view version = line.substr(blank + 1);
    if (!version.starts_with("HTTP/") || version.find(' ') != std::string_view::npos) return std::nullopt;
    return line.substr(0, blank);
}

namespace {

// Calls onPair with each parameter's decoded name and raw value, in order,
// until it answers false.
template <class OnPair>
void forEachParameter(std::string_view target, OnPair onPair) {
    // Everything from the first '#' is dropped before the '?' is looked for, so a '?' inside a
    // fragment never starts parameters.
    target = target.substr(0, target.find('#'));
    std::size_t question = target.find('?');
    if (question == std::string_view::npos) return;
    std::string_view query = target.substr(question + 1);
    for (;;) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        std::size_t equals = pair.find('=');
        // A pair without '=' has an empty value: for "a=1&&b" the calls are ("a","1"), ("","") and
        // ("b",""). Names are decoded here; values stay raw for the caller.
        std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (!onPair(percentDecodeLenient(pair.substr(0, equals)), value)) return;
        if (amp == std::string_view::npos) return;
        query.remove_prefix(amp + 1);
    }
}

std::size_t parameterCount(std::string_view target, std::string_view name) {
    std::size_t count = 0;
    forEachParameter(target, [&](const std::string& key, std::string_view) {
        // Counts every occurrence instead of stopping at the first; readOAuthRedirect uses the
        // count to reject a repeated state or code.
        if (key == name) ++count;
        return true;
    });
    return count;
}

}  // namespace

std::optional<std::string> queryParameter(std::string_view target, std::string_view name) {
    std::optional<std::string> found;
    forEachParameter(target, [&](const std::string& key, std::string_view value) {
        if (key != name) return true;
        found = percentDecodeLenient(value);
        return false;
    });
    return found;
}

std::string oauthCodeFromRequest(std::string_view request) {
    std::optional<std::string_view> target = getRequestTarget(request);
    if (!target) return {};
    return queryParameter(*target, "code").value_or("");
}

namespace {

// Compares without stopping at the first difference, so the time taken
// tells nothing of how much of a guess was right.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

}  // namespace

OAuthRedirect readOAuthRedirect(std::string_view request, std::string_view expectedPath, std::string_view state) {
    OAuthRedirect out;
    std::optional<std::string_view> target = getRequestTarget(request);
    // An empty expected state rejects every request, so a sign-in without a state can never accept
    // a redirect.
    if (!target || state.empty()) return out;
    // The path ends at '?' or '#'; the listener passes "/" because its redirect URI carries no
    // path.
    std::string_view path = target->substr(0, target->find_first_of("?#"));
    if (path != expectedPath) return out;
    std::optional<std::string> given = queryParameter(*target, "state");
    // With state "s", "/?state=s&code=c" gives code "c", while "/?state=s&state=s&code=c" is not
    // ours, because it carries two states.
    if (!given || parameterCount(*target, "state") != 1 || !sameSecret(*given, state)) return out;
    std::optional<std::string> code = queryParameter(*target, "code");
    if (parameterCount(*target, "code") > 1) return out;
    // A matching state with no code, or with "code=" and nothing after it, counts as a refusal:
    // the browser shows the cancelled page and the wait ends.
    if (!code || code->empty()) {
        out.kind = OAuthRedirect::Kind::refused;
        return out;
    }
    out.kind = OAuthRedirect::Kind::code;
    out.code = std::move(*code);
    return out;
}

std::string authorizationUrl(std::string_view clientId, std::string_view redirectUri,
                             std::string_view codeChallenge, std::string_view state) {
    // The challenge goes in as given, without percent-encoding, so it must already be URL-safe
    // text such as base64url; every other value is encoded.
    return std::string(kAuthorizationEndpoint) + "?response_type=code&client_id=" +
           percentEncode(clientId) + "&redirect_uri=" + percentEncode(redirectUri) +
           "&scope=" + percentEncode("openid email profile") +
           "&code_challenge=" + std::string(codeChallenge) +
           "&code_challenge_method=S256&state=" + percentEncode(state) + "&prompt=select_account";
}

std::string oauthRedirectReply(bool signedIn) {
    std::string_view page = signedIn ? kSignedInPage : kCancelledPage;
    // Content-Length counts the page's UTF-8 bytes, not its characters; Connection: close tells
    // the browser that no second request is read on this socket.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: "
           "close\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\n\r\n" + std::string(page);
}

std::string oauthNotOursReply() {
    std::string_view page = kNotOursPage;
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nConnection: "
           "close\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\n\r\n" + std::string(page);
}

std::string signInResultJson(std::string_view code, std::string_view codeVerifier,
                             std::string_view redirectUri) {
    // nlohmann's object keeps its keys sorted, so the members come out as code, code_verifier,
    // redirect_uri.
    return dumpCompact(nlohmann::json{{"code", std::string(code)},
                                      {"code_verifier", std::string(codeVerifier)},
                                      {"redirect_uri", std::string(redirectUri)}});
}

}  // namespace tamsel
