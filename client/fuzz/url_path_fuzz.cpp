// libFuzzer target: the URL and path rules that stand between outside text and
// a browser, a file deletion or a started installer. The input is up to three
// lines; each rule is held to what it promises (a lexical path is its own
// lexical form, "under" is reflexive and transitive, a parsed service address
// parses back to itself, the browser's command line carries the address as
// one argument that splits back to the same text by Windows' rules).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "app/shell.h"
#include "app/updater.h"
#include "base/web_address.h"
#include "assistant/service_config.h"
#include "base/text.h"
#include "maintenance/delete_guard.h"

namespace {

using fuzz::check;

void checkLexical(std::string_view text) {
    using namespace tamsel;
    auto lexical = lexicalWindowsPath(text);
    check(isInstallerPath(text, text) == lexical.has_value());
    if (!lexical) return;
    check(lexical->find('/') == std::string::npos);
    check(lexical->find("\\.\\") == std::string::npos && lexical->find("\\..\\") == std::string::npos);
    check(!lexical->ends_with("\\..") && !lexical->ends_with("\\."));
    check(lexicalWindowsPath(*lexical) == lexical);
    check(isInstallerPath(lowerAscii(text), text));
}

void checkAddress(std::string_view text) {
    auto address = tamsel::parseServiceAddress(text);
    if (!address) return;
    check(address->secure || address->host == "127.0.0.1" || address->host == "localhost");
    check(!address->origin.ends_with("/") && address->port <= 65535);
    auto again = tamsel::parseServiceAddress(address->origin);
    check(again && again->origin == address->origin && again->host == address->host &&
          again->port == address->port && again->secure == address->secure);
}

// A command line split into arguments as CommandLineToArgvW splits it: the
// program name up to the next blank or through its quotes; then blanks part
// arguments outside quotes, 2n backslashes before a quote give n and the
// quote opens or closes, 2n+1 give n and a literal quote, other backslashes
// stay, and "" inside quotes is a literal quote.
std::vector<std::string> windowsArguments(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    std::string program;
    if (i < line.size() && line[i] == '"') {
        std::size_t end = line.find('"', i + 1);
        program = std::string(line.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
        i = end == std::string_view::npos ? line.size() : end + 1;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
    }
    out.push_back(program);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') ++slashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(slashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

// The browser command line carries the address as one argument that reads
// back as the same text, whatever it holds, for a setting that names where
// it goes and for one that does not.
void checkBrowserCommand(std::string_view setting, std::string_view url) {
    if (url.empty() || url.find('\0') != std::string_view::npos) return;
    // The program and options of a setting as a user writes them.
    std::string plain;
    for (char c : setting)
        if (c != '"' && c != '\\' && c != '{' && c != '}' && c != '\0') plain += c;
    const std::string program = "C:\\b\\browser.exe";
    auto args = windowsArguments(tamsel::browserCommandLine(program + " " + plain, url));
    check(args.size() >= 2 && args.back() == url);
    auto placed = windowsArguments(tamsel::browserCommandLine(program + " --app={url} " + plain, url));
    check(placed.size() >= 2 && placed[1] == "--app=" + std::string(url));
    auto alone = windowsArguments(tamsel::browserCommandLine(program + " {url} " + plain, url));
    check(alone.size() >= 2 && alone[1] == url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view line[3];
    std::string_view rest = input;
    for (auto& l : line) {
        std::size_t nl = rest.find('\n');
        l = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }

    if (isOpenableUrl(input)) {
        check(input.starts_with("https://") || input.starts_with("http://"));
        check(input.size() <= kMaxUrlLength && input.find_first_of(" \"\\\n") == std::string_view::npos);
    }
    if (isUpdateUrl(input)) check(input.starts_with("https://"));
    if (isRevealablePath(input)) check(input.find('"') == std::string_view::npos);
    if (auto length = readContentLength(input)) check(*length >= 0);
    std::string args = installerArguments(input);
    check(!args.ends_with("\\\"") && !args.ends_with("/\""));
    (void)browserCommandLine(line[0], line[1]);
    checkBrowserCommand(line[0], line[1]);
    checkBrowserCommand(line[2], input);

    checkLexical(input);
    checkLexical(line[0]);
    check(!isInstallerPath(line[0], line[1]) || lexicalWindowsPath(line[0]).has_value());
    checkAddress(input);

    std::wstring a = utf8ToWideText(line[0]), b = utf8ToWideText(line[1]), c = utf8ToWideText(line[2]);
    PathRefusal refusal = rawPathRefusal(a);
    if (refusal == PathRefusal::none) {
        check(a.size() >= 3 && a[1] == L':' && a.find_first_of(L"*?") == std::wstring::npos);
        check(a.find(L':', 2) == std::wstring::npos && a.find(L'\0') == std::wstring::npos);
    }
    if (a.find_first_not_of(L'\\') != std::wstring::npos) check(pathIsUnder(a, a));
    if (pathIsUnder(a, b) && pathIsUnder(b, c)) check(pathIsUnder(a, c));
    // Deletion checks on a stand-in file system that names every path as given.
    ProtectedPlaces places;
    places.trees = {b};
    places.places = {c};
    auto same = [](const std::wstring& raw) { return std::optional<std::wstring>(raw); };
    CheckedPath file = checkFileForDeletion(a, places, same);
    if (file.ok()) check(!pathIsUnder(file.path, b) && rawPathRefusal(file.path) == PathRefusal::none);
    CheckedPath folder = checkFolderToEmpty(a, places, same);
    if (folder.ok()) check(file.ok() && (c.empty() || !pathIsUnder(c, folder.path)));
    return 0;
}
