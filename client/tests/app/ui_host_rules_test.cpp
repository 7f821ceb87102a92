/*
 * Table-driven tests of the request, path and message rules the interface host applies, each
 * calling one free function with fixed inputs and comparing the result. The tests share no state;
 * the ones that need an identity all build the same one from self(), so cookie names and ports
 * written into the case tables match it. Cases mix accepted inputs with near misses, so a rule
 * that grows too loose or too strict fails on a named row.
 */
#include <gtest/gtest.h>

#include "app/ui_host_rules.h"

namespace tamsel {
namespace {

// Fixed identity on port 41234 with a 64-character secret; the literal "tamsel_41234" cookie names
// in the tables depend on this port.
UiHostIdentity self() {
    UiHostIdentity id;
    id.port = 41234;
    id.secret = std::string(64, 'a');
    return id;
}

TEST(UiHostRules, ResolvesOnlyPlainFilesInsideTheFolder) {
    struct Case { const char* path; const char* want; };  // want nullptr: refused
    // "/" resolves to index.html, and percent escapes are decoded with the bytes kept as they are.
    // Refusals cover device names in any case and with an extension, dot segments raw or escaped,
    // escaped separators (even "%2f" between two harmless names), drive letters, colon streams, a
    // leading double slash, a trailing slash, dot or space, control bytes, bad escapes, wildcards
    // and targets without a leading slash.
    const Case cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/assets/logo.png", "assets/logo.png"},
        {"/a%20b.html", "a b.html"},
        {"/caf%C3%A9.png", "caf\xC3\xA9.png"},
        {"/console.js", "console.js"},  // starts like a device name, is not one
        {"/con.txt", nullptr},
        {"/assets/NUL", nullptr},
        {"/COM1.png", nullptr},
        {"/lpt9", nullptr},
        {"/com\xC2\xB9.js", nullptr},
        {"/CONOUT$", nullptr},
        {"/../secret.txt", nullptr},
        {"/assets/../index.html", nullptr},
        {"/./index.html", nullptr},
        {"/%2e%2e/secret.txt", nullptr},
        {"/%2e%2e%2fsecret.txt", nullptr},
        {"/..%2Fsecret.txt", nullptr},
        {"/..%5csecret.txt", nullptr},
        {"/..\\secret.txt", nullptr},
        {"/assets%2flogo.png", nullptr},
        {"/C:/Windows/win.ini", nullptr},
        {"/C:%5cWindows", nullptr},
        {"/index.html::$DATA", nullptr},
        {"/index.html:stream", nullptr},
        {"//server/share", nullptr},
        {"/assets/", nullptr},
        {"/index.html.", nullptr},
        {"/index.html%20", nullptr},
        {"/a%00b", nullptr},
        {"/a%0Ab", nullptr},
        {"/a%zz", nullptr},
        {"/a%2", nullptr},
        {"/a*.html", nullptr},
        {"/a%3F.html", nullptr},
        {"index.html", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto got = resolveUiPath(c.path);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << c.path;
            EXPECT_EQ(*got, c.want) << c.path;
        } else {
            // value_or("") prints what a wrongly accepted path resolved to.
            EXPECT_FALSE(got.has_value()) << c.path << " -> " << got.value_or("");
        }
    }
    // The target is 1101 plain characters, so length alone is enough to refuse it.
    EXPECT_FALSE(resolveUiPath("/" + std::string(1100, 'a')).has_value());
}

TEST(UiHostRules, AdmitsOnlyItsOwnPage) {
    UiHostIdentity id = self();
    std::string host = id.hostHeader();
    std::string origin = id.origin();
    std::string good = "tamsel_41234=" + id.secret;
    std::string keyed = "/index.html?key=" + id.secret;
    struct Case {
        std::string target, host, cookie, origin;
        bool ws;
        UiAdmission want;
        const char* why;
    };
    // Allow needs the Host to equal hostHeader() exactly, a cookie named for this port whose value
    // is the whole secret, and any Origin to be the host's own. A matching ?key= without a cookie
    // yields SetCookie, but only for plain requests. A socket needs both the cookie and its own
    // origin: an empty origin, "null" or a localhost origin is refused.
    const Case cases[] = {
        {"/index.html", host, good, "", false, UiAdmission::Allow, "cookie"},
        {"/index.html", host, "x=1; " + good + "; y=2", "", false, UiAdmission::Allow, "cookie among others"},
        {"/index.html", host, "", "", false, UiAdmission::Forbidden, "no cookie"},
        {"/index.html", host, "tamsel_41234=" + std::string(64, 'b'), "", false, UiAdmission::Forbidden, "wrong secret"},
        {"/index.html", host, "tamsel_41235=" + id.secret, "", false, UiAdmission::Forbidden, "another port's cookie"},
        {"/index.html", host, "tamsel_41234=" + id.secret.substr(1), "", false, UiAdmission::Forbidden, "short secret"},
        {keyed, host, "", "", false, UiAdmission::SetCookie, "start URL"},
        {"/index.html?key=" + std::string(64, 'b'), host, "", "", false, UiAdmission::Forbidden, "wrong key"},
        {"/index.html?key=", host, "", "", false, UiAdmission::Forbidden, "empty key"},
        {keyed, "localhost:41234", "", "", false, UiAdmission::Forbidden, "other host name"},
        {"/index.html", "evil.example:41234", good, "", false, UiAdmission::Forbidden, "rebinding"},
        {"/index.html", "127.0.0.1", good, "", false, UiAdmission::Forbidden, "no port"},
        {"/index.html", "", good, "", false, UiAdmission::Forbidden, "no Host"},
        {"/index.html", host, good, "http://evil.example", false, UiAdmission::Forbidden, "foreign origin"},
        {"/__tamsel/ws", host, good, origin, true, UiAdmission::Allow, "socket"},
        {"/__tamsel/ws", host, good, "", true, UiAdmission::Forbidden, "socket without origin"},
        {"/__tamsel/ws", host, good, "http://localhost:41234", true, UiAdmission::Forbidden, "socket, other origin"},
        {"/__tamsel/ws", host, good, "null", true, UiAdmission::Forbidden, "socket, opaque origin"},
        {"/__tamsel/ws?key=" + id.secret, host, "", origin, true, UiAdmission::Forbidden, "socket needs the cookie"},
    };
    for (const Case& c : cases) {
        // The last two fields are the Sec-Fetch-Site and Sec-Fetch-Mode values; leaving them empty
        // makes the request look as if it came from something other than a browser.
        UiRequestView view{c.target, c.host, c.cookie, c.origin, c.ws, "", ""};
        EXPECT_EQ(admitUiRequest(view, id), c.want) << c.why;
    }
    // Cookie and secret match exactly here, yet a two-character secret is refused, so admission
    // checks the secret's own length.
    UiHostIdentity weak = id;
    weak.secret = "ab";
    UiRequestView view{"/index.html", weak.hostHeader(), "tamsel_41234=ab", "", false, "", ""};
    EXPECT_EQ(admitUiRequest(view, weak), UiAdmission::Forbidden) << "a short secret admits nobody";
}

TEST(UiHostRules, OnlyTheInterfaceItselfAndTheUsersOwnNavigation) {
    struct Case {
        const char* site;
        const char* mode;
        bool ws;
        bool admitted;
    } cases[] = {
        {"", "", false, true},                     // not a browser: the cookie decides
        {"same-origin", "no-cors", false, true},   // the page's own files
        {"same-origin", "websocket", true, true},  // the page's own socket
        {"none", "navigate", false, true},         // the start URL, a reload
        {"none", "", false, true},
        {"none", "navigate", true, false},
        {"none", "no-cors", false, false},
        {"same-site", "navigate", false, false},   // a page on another port
        {"same-site", "websocket", true, false},
        {"cross-site", "navigate", false, false},
        {"cross-site", "no-cors", false, false},
        {"other", "", false, false},
    };
    UiHostIdentity id = self();
    const std::string cookie = "tamsel_41234=" + id.secret, host = id.hostHeader(), origin = id.origin();
    for (const Case& c : cases) {
        // Only socket cases carry the host's origin, since a socket is refused without one.
        UiRequestView view{"/index.html", host, cookie, c.ws ? std::string_view(origin) : std::string_view(), c.ws, c.site,
                           c.mode};
        EXPECT_EQ(isFromOwnPageOrUser(view), c.admitted) << c.site << " " << c.mode;
        // Full admission must agree with the standalone check, so a valid cookie does not override
        // the fetch metadata.
        EXPECT_EQ(admitUiRequest(view, id) == UiAdmission::Allow, c.admitted) << c.site << " " << c.mode;
    }
}

TEST(UiHostRules, StartUrlAndCookie) {
    UiHostIdentity id = self();
    EXPECT_EQ(id.startUrl(), "http://127.0.0.1:41234/index.html?key=" + id.secret);
    // HttpOnly and SameSite=Strict keep the cookie away from scripts and from requests started by
    // other sites.
    EXPECT_EQ(uiSecretCookie(id), "tamsel_41234=" + id.secret + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(uiQueryParam(id.startUrl().substr(21), "key"), id.secret);
    // The value is percent-decoded, '+' becomes a space and the fragment is not part of it. The
    // next line shows that names must match whole: "keys" is not "key".
    EXPECT_EQ(uiQueryParam("/a?x=1&key=a%2Bb+c#frag", "key"), "a+b c");
    EXPECT_EQ(uiQueryParam("/a?keys=1", "key"), std::nullopt);
    EXPECT_EQ(uiTargetPath("/a/b.html?x#y"), "/a/b.html");
}

TEST(UiHostRules, MimeTypes) {
    EXPECT_EQ(uiMimeType("index.html"), "text/html; charset=utf-8");
    // The extension is matched case-insensitively; a dot in a directory name (v.1) does not count
    // as one.
    EXPECT_EQ(uiMimeType("onboarding.HTM"), "text/html; charset=utf-8");
    EXPECT_EQ(uiMimeType("assets/logo.png"), "image/png");
    EXPECT_EQ(uiMimeType("js/app.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(uiMimeType("style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(uiMimeType("icon.svg"), "image/svg+xml");
    EXPECT_EQ(uiMimeType("a.woff2"), "font/woff2");
    EXPECT_EQ(uiMimeType("v.1/README"), "application/octet-stream");
    EXPECT_EQ(uiMimeType("payload.exe"), "application/octet-stream");
    EXPECT_TRUE(isHtmlPath("a/b.html"));
    // Only the last extension decides.
    EXPECT_FALSE(isHtmlPath("a.html.png"));
}

TEST(UiHostRules, ScriptGoesFirstButAfterTheDoctype) {
    const std::string tag = "<script src=\"/__tamsel/host.js\"></script>";
    struct Case { std::string in, want; };
    // The tag goes right after a complete doctype, which may follow a BOM and whitespace and be in
    // either case. Without one, the tag goes at the very start, after a BOM if there is one. An
    // unterminated doctype counts as none, and empty input becomes the tag alone.
    const Case cases[] = {
        {"<!DOCTYPE html><html><head>", "<!DOCTYPE html>" + tag + "<html><head>"},
        {"\xEF\xBB\xBF\n  <!doctype html>\n<p>", "\xEF\xBB\xBF\n  <!doctype html>" + tag + "\n<p>"},
        {"<html><body>x", tag + "<html><body>x"},
        {"\xEF\xBB\xBF<p>", "\xEF\xBB\xBF" + tag + "<p>"},
        {"", tag},
        {"<!doctype html", tag + "<!doctype html"},
    };
    for (const Case& c : cases) EXPECT_EQ(injectHostScript(c.in, tag), c.want) << c.in;
}

TEST(UiHostRules, ConstantTimeEqual) {
    EXPECT_TRUE(constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(constantTimeEqual("abc", "abd"));
    // Inputs of unequal length compare unequal.
    EXPECT_FALSE(constantTimeEqual("abc", "ab"));
}

TEST(UiHostRules, ControlMessagesOfTheHostScript) {
    struct Case {
        const char* text;
        const char* kind;     // nullptr: the bridge's
        const char* openUrl;  // nullptr: nothing to open
    };
    // A control message is a whole JSON object whose "__tqhost" member is a string, which becomes
    // kind. openUrl is set only for "open" with a string url, with JSON escapes decoded to UTF-8.
    // A non-string key, an array, trailing text, or the key appearing only as a value or name
    // leaves the message to the bridge.
    const Case cases[] = {
        {R"({"__tqhost":"open","url":"https://example.com/a"})", "open", "https://example.com/a"},
        {R"({"url":"https://x/\u00e9","__tqhost":"open"})", "open", "https://x/\xC3\xA9"},
        {R"({"__tqhost":"open"})", "open", nullptr},
        {R"({"__tqhost":"open","url":7})", "open", nullptr},
        {R"({"__tqhost":"focus","url":"https://x"})", "focus", nullptr},
        {R"({"__tqhost":1,"url":"https://x"})", nullptr, nullptr},
        {R"(["__tqhost","open"])", nullptr, nullptr},
        {R"({"__tqhost":"open","url":"https://x"} trailing)", nullptr, nullptr},
        {R"({"__tq":2,"name":"echo","args":["__tqhost"]})", nullptr, nullptr},
        {R"({"__tq":2,"name":"__tqhost"})", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto control = readUiHostControl(c.text);
        ASSERT_EQ(control.has_value(), c.kind != nullptr) << c.text;
        if (!control) continue;
        EXPECT_EQ(control->kind, c.kind) << c.text;
        EXPECT_EQ(control->openUrl, c.openUrl ? std::optional<std::string>(c.openUrl) : std::nullopt) << c.text;
    }
}

TEST(UiHostRules, AQueueBoundSettingCanOnlyLowerTheBound) {
    // 32 << 20 is 33,554,432, the ceiling a setting may not raise.
    const std::size_t bound = 32u << 20;
    struct Case {
        const char* setting;
        std::size_t want;
    } cases[] = {
        {"65536", 65536},     {"1", 1},          {"33554432", bound}, {"33554433", bound},
        {"0", bound},         {"", bound},       {"-5", bound},       {"64k", bound},
        {" 65536", bound},    {"65536 ", bound}, {"+65536", bound},   {"99999999999999999999999", bound},
    };
    for (const Case& c : cases) EXPECT_EQ(queueBoundFromSetting(c.setting, bound), c.want) << c.setting;
}

}  // namespace
}  // namespace tamsel
