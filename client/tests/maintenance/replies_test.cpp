// Replies that carry names the system hands over (programs, windows, Run
// values, leftovers): whatever bytes a name holds, the reply is JSON, and the
// name reads back on one line with bad bytes replaced.
#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"
#include "maintenance/boost.h"
#include "maintenance/security.h"
#include "maintenance/uninstall.h"

namespace tamsel {
namespace {

using nlohmann::json;

TEST(NameReplies, AreJsonWhateverBytesTheNamesHold) {
    const std::string name = std::string("a\"b\\c\td\r\ne\x01\x1f") + "\xFF\xC3 \xC3\xA9";
    const std::wstring wideName = utf8ToWideText(name);
    const std::string expected = oneLine(makeValidUtf8(name));
    struct Case {
        const char* what;
        std::function<std::string()> reply;
        const char* pointer;
    };
    const Case cases[] = {
        {"listApps", [&] { return listAppsJson({{5, name, name}}, 1); }, "/0/title"},
        {"uninstList",
         [&] {
             InstalledApp app;
             app.name = wideName;
             app.scope = "user";
             return installedAppsJson({app});
         },
         "/0/name"},
        {"uninstLeftovers", [&] { return leftoversJson({{wideName, "dir", "user", 1}}); }, "/0/path"},
        {"security startup",
         [&] {
             return scanStartupEntries([&](std::string_view scope) -> std::optional<std::vector<RunKeyValue>> {
                 if (scope != "hkcu") return std::nullopt;
                 return std::vector<RunKeyValue>{{wideName, kRegSz, L"C:\\Users\\a\\AppData\\Roaming\\u.exe"}};
             });
         },
         "/0/name"},
    };
    for (const Case& c : cases) {
        const std::string text = c.reply();
        const json reply = json::parse(text, nullptr, false);
        ASSERT_FALSE(reply.is_discarded()) << c.what << ": " << text;
        // The wide text of the registry and the window list has no bad bytes
        // of its own: those became U+FFFD when the name was converted.
        EXPECT_EQ(reply.at(json::json_pointer(c.pointer)), expected) << c.what;
    }
}

}  // namespace
}  // namespace tamsel
