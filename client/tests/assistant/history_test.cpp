// The conversation history file and the page's three commands on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "assistant/history.h"
#include "assistant/page_commands.h"
#include "base/settings.h"
#include "support/held_file.h"
#include "support/deep_json.h"
#include "support/page_rows.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::readFileText;
using test::writeFileText;

// The file name inside the scoped app-data folder; the damaged-file test appends ".bad" to it to
// find the copy that was moved aside.
constexpr char kFile[] = "assistant_history.json";

// Each append goes in front, so ts 300 leads. Keys come out sorted with no spaces, an empty title
// is stored as "Assistant session", and an append with neither title nor fixed lines adds no
// entry.
TEST(History, EntriesAreStoredNewestFirstAndCompact) {
    test::ScopedAppData data;
    appendAssistantHistory(100, 0, "Cleaned temp files", {"freed 2 GB", "emptied bin"});
    appendAssistantHistory(200, 35, "", {"muted"});
    appendAssistantHistory(300, 5, "Only a title", {});
    appendAssistantHistory(400, 5, "", {});  // nothing said: no entry
    EXPECT_EQ(readFileText(data.file(kFile)),
              R"([{"duration_s":5,"fixed":[],"title":"Only a title","ts":300},)"
              R"({"duration_s":35,"fixed":["muted"],"title":"Assistant session","ts":200},)"
              R"({"duration_s":0,"fixed":["freed 2 GB","emptied bin"],"title":"Cleaned temp files","ts":100}])");
    // aiHistory hands back the file's text exactly as stored.
    EXPECT_EQ(aiHistory(), readFileText(data.file(kFile)));
}

TEST(History, KeepHistoryOffWritesNothing) {
    test::ScopedAppData data;
    ASSERT_EQ(updateAssistantSettings([](AssistantSettings& s) {
                  s.keep_history = false;
                  return true;
              }),
              StoreWrite::Saved);
    // With keep_history off, an append creates no file at all, and reading falls back to "[]".
    appendAssistantHistory(1, 0, "title", {"line"});
    EXPECT_FALSE(std::filesystem::exists(data.file(kFile)));
    EXPECT_EQ(aiHistory(), "[]");
}

TEST(History, The201stEntryDropsTheOldest) {
    test::ScopedAppData data;
    json entries = json::array();
    // Saves the full 200 entries, newest first: ts 200 down to 1.
    for (int ts = 200; ts >= 1; --ts) {
        entries.push_back({{"duration_s", 0}, {"fixed", json::array()}, {"title", "t"}, {"ts", ts}});
    }
    ASSERT_TRUE(saveAssistantHistory(entries));
    // Adding ts 201 pushes out ts 1, so the list stays at 200 and now ends at ts 2.
    appendAssistantHistory(201, 0, "newest", {});
    json after = loadAssistantHistory();
    ASSERT_EQ(after.size(), 200u);
    EXPECT_EQ(after.front()["ts"], 201);
    EXPECT_EQ(after.front()["title"], "newest");
    EXPECT_EQ(after.back()["ts"], 2);
}

TEST(History, DeleteByTsRemovesEveryMatch) {
    test::ScopedAppData data;
    writeFileText(data.file(kFile),
                  R"([{"ts":5,"title":"a"},{"ts":7,"title":"b"},{"ts":5,"title":"c"},{"title":"no ts"},{"ts":"5","title":"text ts"}])");
    // Only the numeric ts 5 matches: both such entries go. The text "5" and the entry without ts
    // stay.
    aiHistoryDelete(5);
    EXPECT_EQ(readFileText(data.file(kFile)),
              R"([{"title":"b","ts":7},{"title":"no ts"},{"title":"text ts","ts":"5"}])");
    // Deleting 0 then also removes the entry without ts and the one whose ts is text, since both
    // read as 0.
    aiHistoryDelete(0);  // a missing or unreadable ts counts as 0
    EXPECT_EQ(readFileText(data.file(kFile)), R"([{"title":"b","ts":7}])");
}

TEST(History, ClearLeavesExactlyAnEmptyArray) {
    test::ScopedAppData data;
    appendAssistantHistory(1, 0, "x", {});
    aiHistoryClear();
    EXPECT_EQ(readFileText(data.file(kFile)), "[]");
}

TEST(History, DamagedFileIsMovedAsideBeforeTheNextWrite) {
    struct Case {
        const char* content;
    };
    // Each content, whether a non-array, cut-off JSON or not JSON at all, reads as "[]". The next
    // append starts a fresh array and leaves the old bytes in the ".bad" copy.
    for (const char* content : {R"({"not":"an array"})", "[{\"ts\":1,", "garbage"}) {
        test::ScopedAppData data;
        writeFileText(data.file(kFile), content);
        EXPECT_EQ(aiHistory(), "[]") << content;
        appendAssistantHistory(9, 0, "fresh", {});
        EXPECT_EQ(readFileText(data.file(kFile)),
                  R"([{"duration_s":0,"fixed":[],"title":"fresh","ts":9}])");
        EXPECT_EQ(readFileText(data.file(std::string(kFile) + ".bad")), content);
    }
}

TEST(History, AHeldFileIsNeverWrittenOver) {
    test::ScopedAppData data;
    appendAssistantHistory(1, 0, "kept", {});
    const std::string before = readFileText(data.file(kFile));
    {
        test::HeldFile held(data.file(kFile));
        ASSERT_TRUE(held.held());
        // While another handle holds the file, every write path returns false. The text is then
        // compared after the hold is released.
        EXPECT_FALSE(appendAssistantHistory(2, 0, "new", {}));
        EXPECT_FALSE(aiHistoryDelete(1));
        EXPECT_FALSE(aiHistoryClear());
        EXPECT_FALSE(saveAssistantHistory(json::array()));
    }
    EXPECT_EQ(readFileText(data.file(kFile)), before);
}

TEST(History, ServiceTextWithBadBytesStaysReadable) {
    test::ScopedAppData data;
    // "\xff" and a lone "\xc3" are not valid UTF-8. Each becomes U+FFFD (EF BF BD), so the stored
    // file still parses.
    appendAssistantHistory(1, 0, "bad \xff title", {"line \xc3"});
    json entries = json::parse(readFileText(data.file(kFile)));  // throws if not valid JSON
    EXPECT_EQ(entries[0]["title"], "bad \xEF\xBF\xBD title");
    EXPECT_EQ(entries[0]["fixed"][0], "line \xEF\xBF\xBD");
}

TEST(History, PageCommandsReachTheFile) {
    test::ScopedAppData data;
    appendAssistantHistory(5, 0, "a", {});
    appendAssistantHistory(6, 0, "b", {});
    EXPECT_EQ(test::callRow(assistantPageCommands(), "aiHistory", {}), aiHistory());
    // Page commands take and return strings: "1" reports that the delete or clear succeeded.
    EXPECT_EQ(test::callRow(assistantPageCommands(), "aiHistoryDelete", {"5"}), "1");
    EXPECT_EQ(loadAssistantHistory().size(), 1u);
    EXPECT_EQ(test::callRow(assistantPageCommands(), "aiHistoryClear", {}), "1");
    EXPECT_EQ(readFileText(data.file(kFile)), "[]");
}

TEST(History, ConcurrentAppendsLoseNothing) {
    test::ScopedAppData data;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // 4 threads × 10 appends must give 40 entries. If two appends read the file at once
            // and each wrote back only its own view, entries would be lost.
            for (int i = 0; i < 10; ++i) appendAssistantHistory(t * 100 + i, 0, "x", {});
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(loadAssistantHistory().size(), 40u);
}

TEST(History, AFileNestedTooDeepIsNeverWrittenOver) {
    for (int levels : test::kTooDeepLevels) {
        test::ScopedAppData data;
        // The outer array and the entry object add two levels to nestedArrays(levels - 2).
        const std::string deep = "[{\"fixed\":" + test::nestedArrays(levels - 2) + ",\"ts\":1}]";
        writeFileText(data.file(kFile), deep);
        EXPECT_EQ(aiHistory(), "[]") << levels;
        // Unlike a damaged file, a too-deep one is not moved aside. Writes fail and leave it byte
        // for byte.
        EXPECT_FALSE(appendAssistantHistory(2, 0, "new", {}));
        EXPECT_FALSE(aiHistoryClear());
        EXPECT_TRUE(readFileText(data.file(kFile)) == deep) << levels;
    }
}

}  // namespace
}  // namespace tamsel
