// The web: web.search and web.open.
#include "tools/desktop_tool_rules.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "base/web_address.h"

namespace tamsel {

using nlohmann::json;
using namespace desktop_rules;

namespace desktop_rules {

ToolResult webSearchToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"query", ArgKind::text}})) return *bad;
    const std::string query = argString(args, "query", "");
    if (query.empty()) return failedResult("no search query");
    const std::string address = "https://www.google.com/search?q=" + percentEncode(query, "");
    if (!isOpenableUrl(address)) return failedResult("that search is too long");
    const DesktopPort p = ports();
    if (!p.shellOpen) return unavailable();
    if (!p.shellOpen(utf8ToWideText(address))) return failedResult("couldn't open the browser");
    return succeeded("searched the web for " + query, true);
}

// The address to open, or nothing: only absolute http and https addresses,
// their scheme written lower-case; a bare host gets https. Anything with
// another scheme, a backslash or a leading slash is not a web address, and
// the shell would run or open it as a file.
std::optional<std::string> webAddress(const std::string& url) {
    if (url.empty() || url.find('\\') != std::string::npos || url.front() == '/') return std::nullopt;
    std::size_t colon = url.find(':');
    bool scheme = false;
    if (colon != std::string::npos && colon > 0 && isAsciiAlnum(static_cast<unsigned char>(url[0])) && !(url[0] >= '0' && url[0] <= '9')) {
        scheme = std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return isAsciiAlnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
        // "host:8080/path" is a host and a port, not a scheme.
        std::size_t digits = colon + 1;
        while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9') ++digits;
        if (scheme && digits > colon + 1 && (digits == url.size() || url[digits] == '/')) scheme = false;
    }
    std::string out;
    if (scheme) {
        std::string name = lowerAscii(url.substr(0, colon));
        if ((name != "http" && name != "https") || url.compare(colon, 3, "://") != 0) return std::nullopt;
        out = name + url.substr(colon);
    } else {
        out = "https://" + url;
    }
    const std::size_t host = out.find("://") + 3;
    if (host >= out.size() || out[host] == '/') return std::nullopt;
    if (!isOpenableUrl(out)) return std::nullopt;
    return out;
}

ToolResult webOpenToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"url", ArgKind::text}})) return *bad;
    const std::string url = argString(args, "url", "");
    if (url.empty()) return failedResult("no url");
    std::optional<std::string> address = webAddress(url);
    if (!address) return failedResult("I can only open web addresses");
    const DesktopPort p = ports();
    if (!p.shellOpen) return unavailable();
    if (!p.shellOpen(utf8ToWideText(*address))) return failedResult("couldn't open " + *address);
    return succeeded("opened " + *address, true);
}

}  // namespace desktop_rules

}  // namespace tamsel
