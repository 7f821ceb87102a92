// The sign-in flow's pieces that need no socket: percent coding, reading the
// code from the browser's request, the authorization URL and the pages.
#include <gtest/gtest.h>

#include "assistant/google_signin.h"
#include "assistant/page_commands.h"
#include "assistant/service_config.h"
#include "base/text.h"
#include "support/page_rows.h"

namespace tamsel {
namespace {

// Letters, digits and "-._~" pass through; every other byte, each byte of a multibyte UTF-8
// sequence included, becomes "%" and two uppercase hex digits, so space gives "%20", not "+".
TEST(SignIn, PercentEncode) {
    EXPECT_EQ(percentEncode("openid email profile"), "openid%20email%20profile");
    EXPECT_EQ(percentEncode("http://127.0.0.1:5123"), "http%3A%2F%2F127.0.0.1%3A5123");
    EXPECT_EQ(percentEncode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percentEncode("\xc3\xa9+&="), "%C3%A9%2B%26%3D");
}

// "+" becomes a space; a "%" with two characters after it always consumes them, while one with
// fewer left stays literal, so "%41%" gives "A%".
TEST(SignIn, PercentDecode) {
    const std::pair<const char*, std::string> cases[] = {
        {"a+b%2", "a b%2"},          // a "%" with one character after it is kept
        {"4%2Fab", "4/ab"},
        {"%2f%2F", "//"},
        {"%zz", std::string(1, '\0')},  // non-hex digits count as 0
        {"%", "%"},
        {"%4", "%4"},
        {"%41%", "A%"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percentDecodeLenient(in), out) << in;
}

// The code comes only from the query of a request line "GET <target> HTTP/..." with single spaces,
// ending in CR LF; headers, a fragment before "?", a name without "=" and malformed lines all give
// an empty string.
TEST(SignIn, CodeFromTheRedirectRequest) {
    const std::pair<const char*, const char*> cases[] = {
        {"GET /?state=s1&code=4%2F0Ab-x&scope=email HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "4/0Ab-x"},
        {"GET /?code=abc HTTP/1.1\r\n", "abc"},
        {"GET /?error=access_denied HTTP/1.1\r\n\r\n", ""},
        {"POST /?code=abc HTTP/1.1\r\n\r\n", ""},
        {"GET / HTTP/1.1\r\nReferer: http://x/?code=leak\r\n\r\n", ""},  // only the target counts
        {"", ""},
        // Parameters by their whole name, the request line by its place.
        {"GET /?xcode=A&code=B HTTP/1.1\r\n", "B"},
        {"GET /?code_x=A&%63ode=B HTTP/1.1\r\n", "B"},
        {"GET /?code=A&code=B HTTP/1.1\r\n", "A"},
        {"GET /?state=code=A HTTP/1.1\r\n", ""},
        {"GET /#?code=A HTTP/1.1\r\n", ""},
        {"GET /?code HTTP/1.1\r\n", ""},
        {"POST / HTTP/1.1\r\nX: GET /?code=A HTTP/1.1\r\n\r\n", ""},
        {"XGET /?code=A HTTP/1.1\r\n", ""},
        {"GET /?code=A", ""},  // no version: not a request line
        {"GET  /?code=A HTTP/1.1\r\n", ""},
        {"GET /?code=A HTTP/1.1 x\r\n", ""},
        {"GET /?code=A\nHTTP/1.1\r\n", ""},
    };
    for (const auto& [request, code] : cases) EXPECT_EQ(oauthCodeFromRequest(request), code) << request;
}

TEST(SignIn, AuthorizationUrl) {
    // The parameters come in this fixed order; the redirect URI is percent-encoded, the scope's
    // spaces become %20, and the challenge method is S256.
    EXPECT_EQ(authorizationUrl("id.apps", "http://127.0.0.1:5123", "CHAL", "St-_8"),
              "https://accounts.google.com/o/oauth2/v2/auth?response_type=code&client_id=id.apps"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5123&scope=openid%20email%20profile"
              "&code_challenge=CHAL&code_challenge_method=S256&state=St-_8&prompt=select_account");
}

// Only this sign-in's redirect counts: its path and its state, once.
TEST(SignIn, TheRedirectOfThisSignInOnly) {
    using Kind = OAuthRedirect::Kind;
    // The state holds "-" and "_", so the case with "%2D" checks that the state is decoded before
    // it is compared.
    const std::string state = "s7Kq-_x";
    struct Case {
        const char* request;
        Kind kind;
        const char* code;
    } cases[] = {
        {"GET /?state=s7Kq-_x&code=4%2Fab&scope=email HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", Kind::code, "4/ab"},
        {"GET /?code=C&state=s7Kq%2D_x HTTP/1.1\r\n", Kind::code, "C"},
        {"GET /?state=s7Kq-_x&error=access_denied HTTP/1.1\r\n", Kind::refused, ""},
        {"GET /?state=s7Kq-_x&code= HTTP/1.1\r\n", Kind::refused, ""},
        {"GET /?code=ATTACKER HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET /?state=wrong&code=ATTACKER HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET /?state=s7Kq-_&code=ATTACKER HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET /?state=s7Kq-_xx&code=ATTACKER HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET /?state=&code=ATTACKER HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET /?state=s7Kq-_x&state=other&code=A HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET /?state=s7Kq-_x&code=A&code=B HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET /?xstate=s7Kq-_x&code=A HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET /favicon.ico?state=s7Kq-_x&code=A HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET //?state=s7Kq-_x&code=A HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET http://127.0.0.1/?state=s7Kq-_x&code=A HTTP/1.1\r\n", Kind::notOurs, ""},
        {"POST /?state=s7Kq-_x&code=A HTTP/1.1\r\n", Kind::notOurs, ""},
        {"GET / HTTP/1.1\r\nReferer: /?state=s7Kq-_x&code=A\r\n", Kind::notOurs, ""},
        {"", Kind::notOurs, ""},
    };
    // A code is taken only from a GET whose target is exactly the path "/" and whose state appears
    // once and equals ours after decoding; an error or an empty code with our state is refused; a
    // duplicate state or code, any other path or form, or a header copy is notOurs, and no code
    // comes out.
    for (const auto& c : cases) {
        OAuthRedirect r = readOAuthRedirect(c.request, "/", state);
        EXPECT_EQ(r.kind, c.kind) << c.request;
        EXPECT_EQ(r.code, c.code) << c.request;
    }
    // A sign-in without a state takes nothing.
    EXPECT_EQ(readOAuthRedirect("GET /?state=&code=A HTTP/1.1\r\n", "/", "").kind, Kind::notOurs);
    // rfind from position 0 is a prefix test, returning 0 only when the reply begins with the 400
    // status line.
    EXPECT_EQ(oauthNotOursReply().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
}

// Content-Length must equal the bytes after the blank line, and these checks fix the numbers at
// 446 for the signed-in page and 223 for the cancelled one, so any change to either page's text
// changes them.
TEST(SignIn, RedirectPagesAnnounceTheirByteLength) {
    std::string in = oauthRedirectReply(true);
    std::string out = oauthRedirectReply(false);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
    ASSERT_EQ(in.rfind(head, 0), 0u);
    ASSERT_EQ(out.rfind(head, 0), 0u);
    // The seven characters are the three digits and the CR LF CR LF that closes the head, so
    // Content-Length is the last header.
    EXPECT_EQ(in.substr(head.size(), 7), "446\r\n\r\n");
    EXPECT_EQ(in.size() - in.find("\r\n\r\n") - 4, 446u);
    EXPECT_NE(in.find("You're signed in"), std::string::npos);
    EXPECT_EQ(out.substr(head.size(), 7), "223\r\n\r\n");
    EXPECT_EQ(out.size() - out.find("\r\n\r\n") - 4, 223u);
    EXPECT_NE(out.find("Sign-in cancelled"), std::string::npos);
}

TEST(SignIn, ResultJsonInKeyOrder) {
    // The comparison is on exact text, so both the key order and the absence of whitespace are
    // checked.
    EXPECT_EQ(signInResultJson("4/ab", "ver", "http://127.0.0.1:1"),
              R"({"code":"4/ab","code_verifier":"ver","redirect_uri":"http://127.0.0.1:1"})");
}

TEST(SignIn, ReadyOnlyWithAClientId) {
    // The expected reply follows whatever client id googleClientId gives; the scoped seam then
    // supplies default options, whose client id is empty.
    EXPECT_EQ(test::callRow(assistantPageCommands(), "googleReady", {}), googleClientId().empty() ? "0" : "1");
    // Without a client id nothing starts, and there is nothing to poll.
    ScopedSeam<SignInPort> noClient(signInSeam(), [] { return SignInOptions{}; });
    EXPECT_EQ(test::callRow(assistantPageCommands(), "googleSignIn", {}), "0");
    EXPECT_EQ(test::callRow(assistantPageCommands(), "googleSignInStatus", {}), R"({"state":"none"})");
}

// done carries a proof even when it is empty; none and running carry none.
TEST(SignIn, StatusRepliesTheProofAsAString) {
    using State = SignInStatus::State;
    EXPECT_EQ(signInStatusJson({State::none, {}}), R"({"state":"none"})");
    EXPECT_EQ(signInStatusJson({State::running, {}}), R"({"state":"running"})");
    EXPECT_EQ(signInStatusJson({State::done, {}}), R"({"state":"done","proof":""})");
    const std::string proof = signInResultJson("4/ab", "ver", "http://127.0.0.1:1");
    // The proof goes in as a JSON string, not a nested object, so parsing the reply and reading
    // "proof" gives back exactly the text signInResultJson produced.
    nlohmann::json told = nlohmann::json::parse(signInStatusJson({State::done, proof}));
    EXPECT_EQ(told["proof"], proof);
}

}  // namespace
}  // namespace tamsel
