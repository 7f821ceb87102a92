#pragma once
// The interface host's decisions, apart from its sockets: who is admitted,
// which file a request names, how a file is typed, and where the host script
// goes into a page. Pure functions, so every rule is tested without a server.
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

// What one run of the host is: its port and the per-run secret.
struct UiHostIdentity {
    std::uint16_t port = 0;
    std::string secret;  // lowercase hex, at least 32 digits (128 bits)

    std::string hostHeader() const;  // "127.0.0.1:<port>"
    std::string origin() const;      // "http://127.0.0.1:<port>"
    std::string cookieName() const;  // "tamsel_<port>": cookies are shared across ports
    std::string startUrl() const;    // origin + "/index.html?key=" + secret
};

// The query parameter of the start URL that carries the secret.
inline constexpr std::string_view kUiKeyParam = "key";
// Paths under this prefix are the host's own (its script and its socket).
inline constexpr std::string_view kUiHostPrefix = "/__tamsel/";
inline constexpr std::string_view kUiScriptPath = "/__tamsel/host.js";
inline constexpr std::string_view kUiSocketPath = "/__tamsel/ws";

// The parts of a request that admission looks at ("" when a header is absent).
struct UiRequestView {
    std::string_view target;  // raw request target, e.g. "/index.html?key=..."
    std::string_view host;
    std::string_view cookie;
    std::string_view origin;
    bool websocketUpgrade = false;
    std::string_view secFetchSite;  // what the browser says the request came from
    std::string_view secFetchMode;
};

// Whether the browser marks the request as the interface's own (same origin)
// or as the user's own navigation ("none": the start URL, a reload), or does
// not say (not a browser). A page on another port of 127.0.0.1 is
// "same-site" and the browser sends it the cookie all the same, so without
// this it could open the interface in a window of its own and take its
// connection.
bool isFromOwnPageOrUser(const UiRequestView& request);

enum class UiAdmission {
    Allow,           // carries the cookie
    SetCookie,       // carries the right key in the query: set the cookie, redirect without it
    Forbidden,       // 403
};

UiAdmission admitUiRequest(const UiRequestView& request, const UiHostIdentity& self);

// The Set-Cookie value for the secret: HttpOnly, SameSite=Strict, Path=/.
std::string uiSecretCookie(const UiHostIdentity& self);

// The request target without its query ("/a?b" -> "/a").
std::string_view uiTargetPath(std::string_view target);

// The value of one query parameter, percent-decoded; nullopt when absent.
std::optional<std::string> uiQueryParam(std::string_view target, std::string_view name);

// The file a request path names, relative to the interface folder with '/'
// separators ("/" is "index.html"); nullopt for anything that could leave the
// folder or name something other than a plain file in it: "..", ".", empty
// segments, encoded separators, backslashes, drive letters and stream names
// (any ':'), control characters, the characters Windows forbids in names,
// trailing dots or spaces (Windows drops them), and device names (CON, NUL,
// COM1...), which Windows opens whatever folder they are in.
std::optional<std::string> resolveUiPath(std::string_view requestPath);

// The Content-Type of a file by its extension (case-insensitive).
std::string_view uiMimeType(std::string_view relativePath);

bool isHtmlPath(std::string_view relativePath);

// The page with `tag` inserted first thing, as a script added at document
// creation runs before any of the page's own: after a leading byte-order
// mark, white space and <!doctype ...>, so the page keeps its standards mode.
std::string injectHostScript(std::string_view html, std::string_view tag);

// Comparison whose time does not depend on where the texts differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The bound of a page's waiting replies from its setting (a number of bytes):
// a setting can only lower the bound, so a whole number from 1 to `bound`
// counts and anything else leaves `bound`.
std::size_t queueBoundFromSetting(std::string_view setting, std::size_t bound);

// Messages between the host script and the host itself, never seen by the
// bridge: {"__tqhost":"open","url":...} from the page; "close" and "focus" to it.
inline constexpr const char* kUiHostControlKey = "__tqhost";

struct UiHostControl {
    std::string kind;                    // the value of "__tqhost"
    std::optional<std::string> openUrl;  // "open" with a text "url": the address to open
};

// The page's message as one for the host (a JSON object whose "__tqhost" is
// a text), or nullopt for anything else, which goes to the bridge.
std::optional<UiHostControl> readUiHostControl(std::string_view text);

}  // namespace tamsel
