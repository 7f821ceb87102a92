/*
 * Decides, without touching a socket, whether a request to the local interface host is admitted,
 * which file in the interface folder a request path names, what Content-Type that file gets, and
 * where the host's script tag goes into a page. admitUiRequest rejects a wrong Host, Origin or
 * fetch context first, then accepts the per-run secret from the cookie, or, for a plain request
 * only, from the start URL's query, answering SetCookie so that the caller can issue
 * uiSecretCookie. Every function here is a pure function of its arguments and no state is shared,
 * so each rule can be checked on its own.
 */
#include "app/ui_host_rules.h"

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/json_read.h"
#include "base/text.h"

namespace tamsel {
namespace {

// Strips only spaces and tabs, the blanks that may surround a cookie pair and its '='.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value of cookie `name` in a Cookie header, or nullopt.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
    // Each ';'-separated piece is trimmed and split at its first '='. Pieces without '=' are
    // skipped and the first matching name wins. "a=1; tamsel_8080 = x" with that name gives "x",
    // and "k=" gives an empty value rather than nullopt. The result is a view into header.
    while (!header.empty()) {
        std::size_t semi = header.find(';');
        std::string_view pair = trim(header.substr(0, semi));
        // The last piece has no ';' after it, so the remainder becomes empty and the loop ends
        // after that piece.
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(pair.substr(0, eq)) == name) return trim(pair.substr(eq + 1));
    }
    return std::nullopt;
}

// Empty segments are refused, so "//" and a trailing '/' both fail resolveUiPath.
bool isSafeSegment(std::string_view seg) {
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg) {
        unsigned char u = static_cast<unsigned char>(c);
        // Compared as unsigned so that bytes from 0x80 up (UTF-8) pass instead of reading as
        // negative control characters.
        if (u < 0x20 || u == 0x7f) return false;
        switch (c) {
            case '<': case '>': case ':': case '"': case '|': case '?': case '*': case '\\':
                return false;
            default:
                break;
        }
    }
    if (seg.back() == '.' || seg.back() == ' ') return false;
    return !isDeviceName(seg);
}

}  // namespace

// Compared byte for byte with the Host header in admitUiRequest, so "localhost:<port>" is refused
// as well.
std::string UiHostIdentity::hostHeader() const { return "127.0.0.1:" + std::to_string(port); }
std::string UiHostIdentity::origin() const { return "http://" + hostHeader(); }
std::string UiHostIdentity::cookieName() const { return "tamsel_" + std::to_string(port); }
std::string UiHostIdentity::startUrl() const {
    return origin() + "/index.html?" + std::string(kUiKeyParam) + "=" + secret;
}

std::string uiSecretCookie(const UiHostIdentity& self) {
    // No Expires or Max-Age, so the browser keeps it only for the session.
    return self.cookieName() + "=" + self.secret + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string_view uiTargetPath(std::string_view target) {
    // With neither '?' nor '#', find_first_of gives npos and the whole target is returned.
    return target.substr(0, target.find_first_of("?#"));
}

// Only the part between '?' and any '#' is searched. A key that does not decode is skipped, a
// matching key without '=' gives "", and the first match decides: if its value does not decode,
// the result is nullopt without looking further. For "/index.html?key=ab&x#f" and "key", the
// result is "ab".
std::optional<std::string> uiQueryParam(std::string_view target, std::string_view name) {
    std::size_t q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        auto key = percentDecodeStrict(pair.substr(0, eq), true);
        if (!key || *key != name) continue;
        if (eq == std::string_view::npos) return std::string();
        return percentDecodeStrict(pair.substr(eq + 1), true);
    }
    return std::nullopt;
}

bool isFromOwnPageOrUser(const UiRequestView& request) {
    // An absent Sec-Fetch-Site is admitted here; the Host, Origin and secret checks still apply.
    if (request.secFetchSite.empty() || request.secFetchSite == "same-origin") return true;
    // The user's own navigation (the start URL, a reload): never a socket.
    return request.secFetchSite == "none" && !request.websocketUpgrade &&
           (request.secFetchMode.empty() || request.secFetchMode == "navigate");
}

// The order matters: identity checks come before any secret is looked at, so a valid secret from
// the wrong Host, Origin or fetch context is still refused.
UiAdmission admitUiRequest(const UiRequestView& request, const UiHostIdentity& self) {
    // A name that resolves to 127.0.0.1 is not us: refuse it so that a page of
    // another site cannot reach the host by rebinding its own name.
    if (self.secret.size() < 32 || request.host != self.hostHeader()) return UiAdmission::Forbidden;
    // A socket upgrade must name the exact origin. Other requests may omit Origin, but one that is
    // present must match.
    if (request.websocketUpgrade && request.origin != self.origin()) return UiAdmission::Forbidden;
    if (!request.origin.empty() && request.origin != self.origin()) return UiAdmission::Forbidden;
    if (!isFromOwnPageOrUser(request)) return UiAdmission::Forbidden;
    // The cookie is tried first, so a page already holding it is allowed even if its target also
    // carries the key.
    if (auto value = cookieValue(request.cookie, self.cookieName());
        value && constantTimeEqual(*value, self.secret))
        return UiAdmission::Allow;
    // A socket is admitted by cookie only, never by a key in its query.
    if (request.websocketUpgrade) return UiAdmission::Forbidden;
    if (auto key = uiQueryParam(request.target, kUiKeyParam); key && constantTimeEqual(*key, self.secret))
        return UiAdmission::SetCookie;
    return UiAdmission::Forbidden;
}

std::optional<std::string> resolveUiPath(std::string_view requestPath) {
    // The 1024-character cap applies to the raw path, before decoding.
    if (requestPath.empty() || requestPath.front() != '/' || requestPath.size() > 1024) return std::nullopt;
    // Separators must be literal: an encoded one is a second way of writing a
    // path, which is how traversal hides from a check.
    for (std::size_t i = 0; i + 2 < requestPath.size(); ++i) {
        if (requestPath[i] != '%') continue;
        std::string_view esc = requestPath.substr(i + 1, 2);
        if (equalsNoCaseAscii(esc, "2f") || equalsNoCaseAscii(esc, "5c") || esc == "00") return std::nullopt;
    }
    auto decoded = percentDecodeStrict(requestPath, false);
    if (!decoded) return std::nullopt;
    // Only the bare root maps to the default page; "/index.html/" still fails on its empty last
    // segment.
    if (*decoded == "/") return std::string("index.html");
    std::string_view rest = std::string_view(*decoded).substr(1);
    std::string out;
    // Each segment is checked and then appended with '/' between, so "/img/a.png" gives
    // "img/a.png" and "/a/../b" gives nullopt at "..".
    while (true) {
        std::size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (!isSafeSegment(seg)) return std::nullopt;
        if (!out.empty()) out.push_back('/');
        out.append(seg);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return out;
}

std::string_view uiMimeType(std::string_view relativePath) {
    // The extension is taken from the last segment only: for "a.b/c" there is no dot, which gives
    // octet-stream. For "x.tar.gz" it is "gz", which is not in the table.
    std::size_t slash = relativePath.rfind('/');
    std::string_view name = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string_view ext = name.substr(dot + 1);
    struct Row { std::string_view ext, type; };
    static const Row rows[] = {
        {"html", "text/html; charset=utf-8"},  {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},    {"json", "application/json"},
        {"map", "application/json"},           {"txt", "text/plain; charset=utf-8"},
        {"png", "image/png"},                  {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},                {"gif", "image/gif"},
        {"svg", "image/svg+xml"},              {"ico", "image/x-icon"},
        {"webp", "image/webp"},                {"woff2", "font/woff2"},
        {"woff", "font/woff"},                 {"ttf", "font/ttf"},
        {"wav", "audio/wav"},                  {"mp3", "audio/mpeg"},
        {"wasm", "application/wasm"},
    };
    for (const Row& r : rows)
        if (equalsNoCaseAscii(ext, r.ext)) return r.type;
    return "application/octet-stream";
}

bool isHtmlPath(std::string_view relativePath) {
    // True for the "html" and "htm" rows only, the two whose type starts with these nine
    // characters.
    return uiMimeType(relativePath).substr(0, 9) == "text/html";
}

// Blanks are skipped only to look for a doctype. Without one, the tag goes straight after the
// byte-order mark (or at 0), before any blanks. With one, it goes after the doctype's first '>'.
// If that '>' is missing, the tag stays at the start.
std::string injectHostScript(std::string_view html, std::string_view tag) {
    std::size_t at = 0;
    if (html.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
    std::size_t p = at;
    while (p < html.size() && (html[p] == ' ' || html[p] == '\t' || html[p] == '\r' || html[p] == '\n')) ++p;
    if (equalsNoCaseAscii(html.substr(p, 9), "<!doctype")) {
        std::size_t close = html.find('>', p);
        if (close != std::string_view::npos) at = close + 1;
    }
    std::string out;
    out.reserve(html.size() + tag.size());
    out.append(html.substr(0, at));
    out.append(tag);
    out.append(html.substr(at));
    return out;
}

// Texts of different length are unequal at once. For equal lengths every byte is visited and the
// differences are ORed together, so the loop never ends early.
bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::size_t queueBoundFromSetting(std::string_view setting, std::size_t bound) {
    // At most 18 digits keeps the value below 10^18, inside a signed 64-bit integer.
    if (setting.empty() || setting.size() > 18) return bound;
    for (char c : setting)
        if (c < '0' || c > '9') return bound;
    auto value = static_cast<std::uint64_t>(parseLeadingInt(setting));
    // With bound 65536, "4096" gives 4096. "0", "100000", "-5" and "1e3" all give 65536.
    return value >= 1 && value <= bound ? static_cast<std::size_t>(value) : bound;
}

std::optional<UiHostControl> readUiHostControl(std::string_view text) {
    // Most messages are bridge calls, some large: those are not parsed twice.
    if (text.find(kUiHostControlKey) == std::string_view::npos) return std::nullopt;
    nlohmann::json value = parseJson(text);
    if (!value.is_object()) return std::nullopt;
    auto kind = value.find(kUiHostControlKey);
    if (kind == value.end() || !kind->is_string()) return std::nullopt;
    // Any text kind is accepted. Only "open" reads "url", and a url that is not text leaves
    // openUrl empty.
    UiHostControl control{kind->get<std::string>(), std::nullopt};
    if (control.kind == "open") {
        auto url = value.find("url");
        if (url != value.end() && url->is_string()) control.openUrl = url->get<std::string>();
    }
    return control;
}

}  // namespace tamsel
