// libFuzzer target: the URL and path rules that stand between outside text and
// a browser, a file deletion or a started installer. The input is up to three
// lines; each rule is held to what it promises (a lexical path is its own
// lexical form, "under" is reflexive and transitive, a parsed service address
// parses back to itself).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
