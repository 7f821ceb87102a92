// libFuzzer target: the interface host's request rules. The input is a request
// as lines: target, Host, Cookie, Origin, "ws" for a socket upgrade, then
// Sec-Fetch-Site and Sec-Fetch-Mode. The admission, the file a path names
// (inside the served folder, never a device), the query reader and the
// script injection are held to what they promise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "app/ui_host_rules.h"
#include "base/text.h"

namespace {

using fuzz::check;

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (out.size() < 6) {
        std::size_t nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    out.push_back(text);
    return out;
}

std::string percentEncodeAll(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '/') {
            out.push_back('/');
        } else {
            out.push_back('%');
            out.append(tamsel::hexEncode(std::string_view(&c, 1)));
        }
    }
    return out;
}

// A name Windows opens as a device in any folder: CON, PRN, AUX, NUL, COM0-9,
// LPT0-9 (and their superscript-digit forms), CONIN$, CONOUT$, with or
// without an extension, blanks or dots after them.
bool namesDevice(std::string_view segment) {
    std::string base = tamsel::lowerAscii(segment.substr(0, segment.find('.')));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" || base == "conout$")
        return true;
    if (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9')
        return true;
    for (std::string_view digit : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
        if (base.size() == 5 && (base.starts_with("com") || base.starts_with("lpt")) && base.ends_with(digit)) return true;
    return false;
}

void checkResolved(std::string_view path) {
    auto file = tamsel::resolveUiPath(path);
    if (!file) return;
    // Never a device, never outside the served folder (no root, no drive, no
    // way up, no device namespace).
    check(!file->starts_with("\\\\.\\") && !file->starts_with("//") && file->find(':') == std::string::npos);
    check(!file->empty() && file->front() != '/' && file->back() != '/');
    check(file->find("//") == std::string::npos && file->find_first_of("\\:<>\"|?*") == std::string::npos);
    for (unsigned char c : *file) check(c >= 0x20 && c != 0x7f);
    std::string_view rest = *file;
    while (!rest.empty()) {
        std::string_view seg = rest.substr(0, rest.find('/'));
        check(seg != "." && seg != ".." && seg.back() != '.' && seg.back() != ' ');
        check(!namesDevice(seg));
        rest.remove_prefix(std::min(rest.size(), seg.size() + 1));
    }
    // The same file written fully encoded (separators literal) is the same file.
    std::string encoded = "/" + percentEncodeAll(*file);
    if (encoded.size() <= 1024 && (*file != "index.html" || path != "/")) {
        auto again = tamsel::resolveUiPath(encoded);
        check(again && *again == *file);
    }
    check(!tamsel::uiMimeType(*file).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto part = lines(input);

    UiHostIdentity self;
    self.port = 41234;
    self.secret = std::string(64, 'a');
    UiRequestView request{part[0], part[1], part[2], part[3], part[4].starts_with("ws"), part[5], part[6]};
    UiAdmission admission = admitUiRequest(request, self);
    if (admission != UiAdmission::Forbidden) {
        check(request.host == self.hostHeader());
        check(request.origin.empty() || request.origin == self.origin());
        // Only the interface's own page, the user's own navigation, or a
        // client that is not a browser.
        check(request.secFetchSite.empty() || request.secFetchSite == "same-origin" ||
              (request.secFetchSite == "none" && !request.websocketUpgrade &&
               (request.secFetchMode.empty() || request.secFetchMode == "navigate")));
    }
    // What another site's page sends is refused whatever else it carries.
    for (std::string_view site : {"cross-site", "same-site"}) {
        UiRequestView foreign = request;
        foreign.secFetchSite = site;
        check(admitUiRequest(foreign, self) == UiAdmission::Forbidden);
    }
    if (admission == UiAdmission::Allow) {
        check(request.cookie.find(self.secret) != std::string_view::npos);
        if (request.websocketUpgrade) check(request.origin == self.origin());
    }
    if (admission == UiAdmission::SetCookie) {
        check(!request.websocketUpgrade && uiQueryParam(request.target, kUiKeyParam) == self.secret);
    }
    // Another secret never admits with this one's cookie or key.
    UiHostIdentity other = self;
    other.secret = std::string(64, 'b');
    if (request.cookie.find(other.secret) == std::string_view::npos &&
        request.target.find(other.secret) == std::string_view::npos &&
        request.target.find("%62") == std::string_view::npos && request.target.find("%42") == std::string_view::npos)
        check(admitUiRequest(request, other) == UiAdmission::Forbidden);

    std::string_view path = uiTargetPath(request.target);
    check(path.find_first_of("?#") == std::string_view::npos && request.target.starts_with(path));
    checkResolved(path);
    checkResolved(input);
    if (auto value = uiQueryParam(request.target, part[1])) check(value->size() <= request.target.size());

    std::string_view tag = part[1];
    std::string page = injectHostScript(input, tag);
    check(page.size() == input.size() + tag.size());
    // The tag goes first, after a byte-order mark, or just after the doctype's '>'.
    auto insertedAt = [&](std::size_t i) {
        return i <= input.size() && page.compare(0, i, input, 0, i) == 0 && page.compare(i, tag.size(), tag) == 0 &&
               page.compare(i + tag.size(), std::string::npos, input, i, std::string_view::npos) == 0;
    };
    std::size_t close = input.find('>');
    check(insertedAt(0) || insertedAt(3) || (close != std::string_view::npos && insertedAt(close + 1)));
    (void)isHtmlPath(input);
    check(constantTimeEqual(part[0], part[0]) && constantTimeEqual(part[0], part[1]) == (part[0] == part[1]));
    return 0;
}
