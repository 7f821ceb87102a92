#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <set>

#include <nlohmann/json.hpp>

#include "base/app_data.h"
#include "base/clock.h"
#include "base/text.h"
#include "support/numbered.h"
#include "support/page_rows.h"
#include "support/scoped_setting.h"
#include "sysinfo/fake_volume.h"
#include "sysinfo/file_search.h"
#include "sysinfo/page_commands.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::FakeTree;

// The matching rule written plainly: lower each name, every token a
// substring, rank against the first token, stop at the cap.
std::vector<SearchHit> referenceSearch(const DriveIndex& index, const std::vector<std::u16string>& tokens,
                                       std::size_t cap) {
    std::vector<SearchHit> hits;
    const char16_t* lower = lowerTable();
    std::u16string name;
    for (std::uint32_t i = 0; i < index.entries.size() && hits.size() < cap; ++i) {
        name.clear();
        for (char16_t c : entryName(index, i)) name.push_back(lower[c]);
        bool all = true;
        for (const auto& t : tokens) all = all && name.find(t) != std::u16string::npos;
        if (!all) continue;
        const std::int32_t rank = name == tokens[0] ? 0 : name.rfind(tokens[0], 0) == 0 ? 1 : 2;
        hits.push_back(SearchHit{&index, i, rank});
    }
    return hits;
}

TEST(Tokenizer, BlanksSplitOthersStay) {
    const auto tokens = tokenizeQuery(" Tax\t\t2025  R\xC3\x89sum\xC3\xA9\nX ");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0], u"tax");
    EXPECT_EQ(tokens[1], u"2025");
    EXPECT_EQ(tokens[2], u"r\u00e9sum\u00e9\nx");
    EXPECT_TRUE(tokenizeQuery(" \t  ").empty());
}

// The scan works on raw pool units with vector compares and threads; it must
// collect exactly what the plain rule collects, in the same order.
TEST(NameMatching, SameHitsAsThePlainRule) {
    std::mt19937 rng(20251212);
    const std::u16string alphabet = u"abcdeABCDE.-_ 01\u00e9\u00c9\u0434\u0414xyzXYZ";
    DriveIndex index;
    index.drive = u"C:";
    for (std::uint32_t i = 0; i < 100000; ++i) {
        std::u16string name;
        const std::size_t len = 1 + rng() % 18;
        for (std::size_t k = 0; k < len; ++k) name.push_back(alphabet[rng() % alphabet.size()]);
        if (i % 9000 == 0) name = u"Needle-Report.PDF";
        if (i % 7 == 0) name += u"\xD800";  // unpaired surrogate
        appendIndexEntry(index, i + 1, 0, 0, name);
    }
    // Every unit that lowers to 'k' or 'i' (signs outside ASCII included).
    for (char16_t u = 1; u != 0; ++u) {
        const char16_t l = lowerTable()[u];
        if (l == u'k' || l == u'i') {
            const char16_t name[] = {u'z', u'z', u, u'q'};
            appendIndexEntry(index, 900000 + u, 0, 0, std::u16string(name, 4));
        }
    }
    finalizeDriveIndex(index, 0);

    const std::vector<std::string> queries{
        "a",      "E",   "ab",  "abc",  "ABCDE",     "needle",  "needle report", "report needle", ".pdf",
        "\xC3\xA9", "\xD0\x94", "xyzzy", "e d", "zzkq", "zzk", "iq", "kq", "a.-", "q",
        "\xED\xA0\x80", "needle-report.pdf", "-", "1 0 a", "zzzzzzzzzzzzzzzzzzzzzzzzz"};
    for (const std::string& q : queries) {
        const auto tokens = tokenizeQuery(q);
        ASSERT_FALSE(tokens.empty()) << q;
        const auto every = referenceSearch(index, tokens, SIZE_MAX);
        for (std::size_t cap : {std::size_t(5), std::size_t(1000), std::size_t(1) << 30}) {
            // What a capped scan collects is the start of what an uncapped one does.
            const std::vector<SearchHit> want(every.begin(), every.begin() + std::min(cap, every.size()));
            for (unsigned threads : {1u, 8u, 0u}) {
                // 0 here: one thread on the narrower vectors.
                const test::ScopedSetting<bool, allowWideVectors> wide(threads != 0, true);
                std::vector<SearchHit> got;
                const bool capped = searchDriveIndex(index, tokens, cap, got, std::max(threads, 1u), 4096);
                ASSERT_EQ(got.size(), want.size()) << q << " cap " << cap << " threads " << threads;
                EXPECT_EQ(capped, want.size() >= cap);
                for (std::size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(got[i].entry, want[i].entry) << q << " #" << i;
                    ASSERT_EQ(got[i].rank, want[i].rank) << q << " #" << i;
                }
            }
        }
    }
    std::vector<SearchHit> kHits;
    searchDriveIndex(index, tokenizeQuery("zzk"), 1000, kHits, 4);
    std::size_t kUnits = 0;
    for (char16_t u = 1; u != 0; ++u) kUnits += lowerTable()[u] == u'k';
    EXPECT_EQ(kHits.size(), kUnits);
}

// ---- The page commands, on fake drives -------------------------------------------

struct FakeDrives {
    std::map<std::u16string, FakeTree> trees;
    std::map<std::u16string, std::string> failures;  // drive -> error word ("" = fails with none)
    std::map<std::u16string, FileStat> files;
    std::int64_t clock = 1000;
    int builds = 0;
    std::function<void(std::size_t)> partStarted;

    SearchPlatform platform(unsigned threads = 1) {
        SearchPlatform p;
        p.fixedDrives = [this] {
            std::vector<std::u16string> out;
            for (const auto& [d, t] : trees) out.push_back(d);
            for (const auto& [d, e] : failures) out.push_back(d);
            std::sort(out.begin(), out.end());
            return out;
        };
        p.buildDrive = [this](const std::u16string& drive, DriveIndex& index, std::string& error) {
            ++builds;
            auto f = failures.find(drive);
            if (f != failures.end()) {
                error = f->second;
                return false;
            }
            VolumeAccess v;
            v.fileSystemName = [](const std::u16string&, std::u16string& fs) {
                fs = u"FAT32";
                return true;
            };
            v.listFolder = trees[drive].lister();
            return buildDriveIndex(drive, index, error, v, nowUnixSeconds());
        };
        p.fileStat = [this](const std::u16string& path, FileStat& stat) {
            auto it = files.find(path);
            if (it == files.end()) return false;
            stat = it->second;
            return true;
        };
        p.steadyMs = [this] { return clock += 5; };
        p.threads = threads;
        p.partStarted = partStarted;
        return p;
    }
};

class SearchCommands : public ::testing::Test {
protected:
    FakeDrives fake;
    void SetUp() override {
        clearDriveIndexes();
        setClock([] { return std::int64_t{1700000100}; });
    }
    void TearDown() override {
        clearDriveIndexes();
        setSearchPlatform({});
        setClock({});
    }
    void install(unsigned threads = 1) { setSearchPlatform(fake.platform(threads)); }
};

constexpr std::uint64_t kWriteTime = 133000000000000000ull;  // 2022-06-16T...
const std::int64_t kWriteUnix = static_cast<std::int64_t>(kWriteTime / 10000000ull) - 11644473600ll;

TEST_F(SearchCommands, ReportRanksAndByteExactReply) {
    FakeTree& c = fake.trees[u"C:"];
    c.add(u"C:", u"docs", true);
    c.add(u"C:\\docs", u"my_report.txt");
    c.add(u"C:\\docs", u"report.pdf");
    c.add(u"C:\\docs", u"Report");
    c.add(u"C:\\docs", u"reports.doc");
    c.add(u"C:", u"Tax-Return-2025.pdf");
    fake.files[u"C:\\docs\\report.pdf"] = FileStat{12345, kWriteTime};
    install();
    ASSERT_EQ(searchBuild("c"), R"({"drive":"C:","files":6,"ms":5,"ntfs":false,"ok":true})");

    const std::string m = std::to_string(kWriteUnix);
    EXPECT_EQ(searchQuery("C:\\", "Report", 3),
              R"({"capped":false,"items":[)"
              R"({"bytes":0,"dir":false,"drive":"C:","modified":0,"name":"Report","path":"C:\\docs\\Report"},)"
              R"({"bytes":12345,"dir":false,"drive":"C:","modified":)" + m +
                  R"(,"name":"report.pdf","path":"C:\\docs\\report.pdf"},)"
              R"({"bytes":0,"dir":false,"drive":"C:","modified":0,"name":"reports.doc","path":"C:\\docs\\reports.doc"}],)"
              R"("ms":5,"ok":true,"query":"Report","shown":3,"total":4})");
    const json all = json::parse(searchQueryAll("report", 0));
    ASSERT_EQ(all["items"].size(), 4u);
    EXPECT_EQ(all["items"][3]["name"], "my_report.txt");

    const json tax = json::parse(searchQueryAll("tax 2025", 10));
    ASSERT_EQ(tax["items"].size(), 1u);
    EXPECT_EQ(tax["items"][0]["path"], "C:\\Tax-Return-2025.pdf");
    const json dir = json::parse(searchQueryAll("DOCS", 10));
    EXPECT_EQ(dir["items"][0]["dir"], true);

    EXPECT_EQ(searchQueryAll(" \t  ", 10),
              R"({"capped":false,"items":[],"ms":0,"ok":true,"query":"","shown":0,"total":0})");
}

// The search writes its reply without a JSON value; every name must come out
// as the program's one JSON writer writes it: each UTF-16 unit alone (control
// bytes, quotes, backslashes, unpaired surrogates), pairs, and a name of
// everything at once.
TEST(SearchReply, StringsWrittenAsTheJsonWriterWritesThem) {
    std::vector<std::u16string> texts{u"", u"plain name.txt", u"\U0001F600 smile", u"\xD83D\xDE00\xD83D",
                                      u"\xDE00\xD83D x"};
    std::u16string every;
    for (std::uint32_t u = 0; u < 0x10000; ++u) {
        texts.emplace_back(1, static_cast<char16_t>(u));
        every += static_cast<char16_t>(u);
    }
    texts.push_back(every);
    // Each kind of unit at each place of the eight-unit runs that plain text
    // is copied in, and on both sides of a run's end.
    const std::u16string kinds[] = {u"\"", u"\\", u"\x01", u"\x1F", u" ", u"~", u"\x7F", u"\x80", u"\u00e9",
                                    u"\u4e2d", u"\xFFFF", u"\xD83D\xDE00", u"\xD83D", u"\xDE00"};
    for (const std::u16string& kind : kinds) {
        for (std::size_t at = 0; at <= 17; ++at) {
            std::u16string t(20, u'a');
            t.insert(at, kind);
            texts.push_back(t);
        }
    }
    // Longer than the writer's own buffer: plain, all escaped, all pairs.
    texts.emplace_back(3000, u'x');
    texts.emplace_back(700, u'\x01');
    std::u16string pairs;
    for (int i = 0; i < 900; ++i) pairs += u"\xD83D\xDE00";
    texts.push_back(pairs);
    for (const std::u16string& t : texts) {
        // Appended after what the reply already holds, which stays.
        std::string written = "[1,";
        appendJsonString(written, t);
        ASSERT_EQ(written, "[1," + dumpCompact(json(utf16ToUtf8(t))))
            << "length " << t.size() << ", first unit " << (t.empty() ? 0 : int(t[0]));
    }
}

// A whole reply over names with quotes, backslashes, control bytes and
// non-ASCII letters reads back as the same object and is already in the form
// the writer gives it.
TEST_F(SearchCommands, ReplyWithAwkwardNamesIsTheWritersForm) {
    FakeTree& c = fake.trees[u"C:"];
    c.add(u"C:", u"d\"q", true);
    c.add(u"C:\\d\"q", u"rep\tort \x01\\ \u00e9t\u00e9 \U0001F600.txt");
    c.add(u"C:\\d\"q", u"REPORT\xD800.txt");
    fake.files[u"C:\\d\"q\\REPORT\xD800.txt"] = FileStat{7, kWriteTime};
    install();
    ASSERT_EQ(json::parse(searchBuild("C"))["ok"], true);
    const std::string reply2 = searchQueryAll("rep", 10);
    const json parsed2 = json::parse(reply2);
    EXPECT_EQ(dumpCompact(parsed2), reply2);
    ASSERT_EQ(parsed2["items"].size(), 2u);
    EXPECT_EQ(parsed2["items"][0]["name"], "REPORT\xEF\xBF\xBD.txt");
    EXPECT_EQ(parsed2["items"][0]["bytes"], 7);
    EXPECT_EQ(parsed2["items"][0]["modified"], kWriteUnix);
    EXPECT_EQ(parsed2["items"][1]["path"], utf16ToUtf8(u"C:\\d\"q\\rep\tort \x01\\ \u00e9t\u00e9 \U0001F600.txt"));
    EXPECT_EQ(parsed2["query"], "rep");
}

// The reply looks up the shown paths' folders all together, level by level;
// every path must still be the one indexEntryPath gives for that entry alone,
// and the one the size and date are asked for: a chain of 100 folders cut at
// 64 names, folders that are each other's parent, an entry that is its own
// parent, a parent never recorded, and files that share folders at different
// depths.
TEST_F(SearchCommands, ShownPathsAreEachEntrysOwnPath) {
    std::vector<std::u16string> asked;
    SearchPlatform p = fake.platform();
    p.buildDrive = [](const std::u16string& drive, DriveIndex& index, std::string&) {
        index.drive = drive;
        appendIndexEntry(index, 1, 1, kEntryRoot | kEntryDirectory, u".");
        for (std::uint64_t i = 2; i <= 101; ++i)
            appendIndexEntry(index, i, i - 1, kEntryDirectory, test::numbered(u"k", static_cast<std::int64_t>(i)));
        for (const std::uint64_t folder : {2u, 3u, 40u, 70u, 101u})
            appendIndexEntry(index, 1000 + folder, folder, 0, test::numbered(u"kfile", static_cast<std::int64_t>(folder)));
        appendIndexEntry(index, 500, 501, kEntryDirectory, u"kx");
        appendIndexEntry(index, 501, 500, kEntryDirectory, u"ky");
        appendIndexEntry(index, 502, 501, 0, u"kunder_y");
        appendIndexEntry(index, 600, 600, 0, u"kself");
        appendIndexEntry(index, 700, 9999, 0, u"korphan");
        finalizeDriveIndex(index, 0);
        return true;
    };
    p.fileStat = [&asked](const std::u16string& path, FileStat&) {
        asked.push_back(path);
        return false;
    };
    for (const unsigned threads : {1u, 4u}) {
        asked.clear();
        p.threads = threads;
        setSearchPlatform(p);
        ASSERT_EQ(json::parse(searchBuild("C"))["ok"], true);
        const json reply = json::parse(searchQueryAll("k", 1000));
        const auto locked = driveIndexes().lock();
        const DriveIndex& index = locked->at(u"C:");
        ASSERT_EQ(reply["items"].size(), index.entries.size() - 1);
        ASSERT_EQ(asked.size(), reply["items"].size());
        std::size_t deep = 0;
        for (std::size_t i = 0; i < reply["items"].size(); ++i) {
            const json& item = reply["items"][i];
            std::uint32_t e = 0;
            while (utf16ToUtf8(entryName(index, e)) != item["name"]) ++e;
            const std::string expected = utf16ToUtf8(indexEntryPath(index, e));
            EXPECT_EQ(item["path"], expected) << item["name"];
            EXPECT_EQ(utf16ToUtf8(asked[i]), expected) << item["name"];
            deep += std::count(expected.begin(), expected.end(), '\\') == 64;
        }
        // k65 and the folders inside it, the files in k70 and k101, and the
        // two-folder cycle with the file under it.
        EXPECT_EQ(deep, 37u + 2u + 3u) << threads << " threads";
    }
}

TEST_F(SearchCommands, LimitsAndTheCap) {
    FakeTree& c = fake.trees[u"C:"];
    for (int i = 0; i < 1500; ++i) c.add(u"C:", u"file" + utf8ToUtf16(std::to_string(10000 + i)) + u".txt");
    install(4);
    ASSERT_EQ(json::parse(searchBuildAll())["files"], 1500);
    struct Case {
        std::int32_t limit;
        std::size_t shown, total;
        bool capped;
    };
    for (const Case& k : {Case{0, 200, 1000, true}, Case{-5, 200, 1000, true}, Case{200, 200, 1000, true},
                          Case{5000, 1000, 1500, false}, Case{1, 1, 5, true}, Case{299, 299, 1495, true},
                          Case{300, 300, 1500, true}}) {
        const json r = json::parse(searchQueryAll("FILE", k.limit));
        EXPECT_EQ(r["shown"], k.shown) << k.limit;
        EXPECT_EQ(r["items"].size(), k.shown) << k.limit;
        EXPECT_EQ(r["total"], k.total) << k.limit;
        EXPECT_EQ(r["capped"], k.capped) << k.limit;
    }
    // The same limits as the page sends them, through the page rows.
    const std::vector<CommandRow> rows = sysinfoPageCommands();
    for (const auto& [limit, shown] : std::vector<std::pair<std::string, int>>{
             {"0", 200}, {"-5", 200}, {"abc", 200}, {"5000", 1000}, {" 7x", 7}}) {
        EXPECT_EQ(json::parse(test::callRow(rows, "searchQueryAll", {"file", limit}))["shown"], shown) << limit;
        EXPECT_EQ(json::parse(test::callRow(rows, "searchQuery", {"c:", "file", limit}))["shown"], shown) << limit;
    }
    EXPECT_EQ(json::parse(test::callRow(rows, "searchStatus", {"C"}))["files"], 1500);
    EXPECT_EQ(json::parse(test::callRow(rows, "searchStatusAll", {}))["indexed"], true);
    EXPECT_EQ(json::parse(test::callRow(rows, "searchBuild", {"c"}))["files"], 1500);
    EXPECT_EQ(json::parse(test::callRow(rows, "searchBuildAll", {}))["indexed"], 1);
    // A capped search keeps the first hits in index order, then sorts them.
    const json r = json::parse(searchQueryAll("file", 1));
    EXPECT_EQ(r["items"][0]["name"], "file10000.txt");
}

TEST_F(SearchCommands, AFailedPartAnswersAnErrorNotTheHitsOfTheOthers) {
    // Long names that each hold every pair and run of three of "omega"
    // without the word, so that no block is passed over and the index splits
    // over threads of their own; the word itself only near the end.
    FakeTree& c = fake.trees[u"C:"];
    for (int i = 0; i < 110000; ++i)
        c.add(u"C:", u"a-rather-long-file-name-" + std::u16string(i == 109999 ? u"omega" : u"omeg-mega") + u"-" +
                         utf8ToUtf16(std::to_string(i)) + u".txt");
    install(4);
    ASSERT_EQ(json::parse(searchBuild("C"))["ok"], true);
    std::atomic<int> threadParts{0};
    std::mutex mutex;
    std::condition_variable poolPartStarted;
    const std::thread::id caller = std::this_thread::get_id();
    fake.partStarted = [&](std::size_t part) {
        if (std::this_thread::get_id() == caller) {
            // The caller scans pool parts too: it holds its first one until a
            // pool thread has started one, so that a part surely fails on a
            // thread of its own (bounded for a machine of one processor).
            if (part > 0) {
                std::unique_lock lock(mutex);
                poolPartStarted.wait_for(lock, std::chrono::seconds(60), [&] { return threadParts.load() > 0; });
            }
            return;
        }
        {
            std::lock_guard lock(mutex);
            ++threadParts;
        }
        poolPartStarted.notify_all();
        throw std::runtime_error("part failed");
    };
    install(4);
    // One hit, near the end: every part is scanned.
    EXPECT_EQ(searchQueryAll("omega", 10), R"({"error":"search_failed","ok":false})");
    EXPECT_GT(threadParts.load(), 0) << "no part ran on a thread of its own";

    fake.partStarted = {};
    install(4);
    EXPECT_EQ(json::parse(searchQueryAll("omega", 10))["total"], 1);
}

TEST_F(SearchCommands, NotIndexedBadDriveAndDeletedFiles) {
    fake.trees[u"C:"].add(u"C:", u"gone.txt");
    fake.files[u"C:\\gone.txt"] = FileStat{10, kWriteTime};
    install();
    EXPECT_EQ(searchQueryAll("gone", 10), R"({"error":"not_indexed","ok":false})");
    EXPECT_EQ(searchStatusAll(), R"({"drives":0,"indexed":false})");
    ASSERT_EQ(json::parse(searchBuild("C"))["ok"], true);
    EXPECT_EQ(searchQuery("d", "gone", 10), R"({"error":"not_indexed","ok":false})");
    EXPECT_EQ(searchQuery("7", "gone", 10), R"({"error":"bad_drive","ok":false})");
    EXPECT_EQ(searchBuild("7"), R"({"error":"bad_drive","ok":false})");
    EXPECT_EQ(searchStatus(""), R"({"error":"bad_drive","indexed":false})");
    EXPECT_EQ(json::parse(searchQuery("c", "gone", 10))["items"][0]["bytes"], 10);
    fake.files.clear();  // deleted after the build
    const json r = json::parse(searchQuery("c", "gone", 10));
    EXPECT_EQ(r["items"][0]["bytes"], 0);
    EXPECT_EQ(r["items"][0]["modified"], 0);
    EXPECT_EQ(r["items"][0]["path"], "C:\\gone.txt");
}

TEST_F(SearchCommands, BuildsStatusAndRebuild) {
    fake.trees[u"C:"].add(u"C:", u"a.txt");
    fake.trees[u"E:"].add(u"E:", u"e1.txt");
    fake.trees[u"E:"].add(u"E:", u"e2.txt");
    fake.failures[u"D:"] = "access_denied";
    fake.failures[u"G:"] = "";
    install();
    setClock([] { return std::int64_t{1700000000}; });
    EXPECT_EQ(searchBuildAll(),
              R"({"drives":[{"drive":"C:","files":1,"ntfs":false,"ok":true},)"
              R"({"drive":"D:","error":"access_denied","ok":false},)"
              R"({"drive":"E:","files":2,"ntfs":false,"ok":true},)"
              R"({"drive":"G:","error":"empty","ok":false}],"files":3,"indexed":2,"ms":5,"ok":true})");
    EXPECT_EQ(searchBuild("g:"), R"({"error":"empty","ok":false})");
    setClock([] { return std::int64_t{1700000042}; });
    EXPECT_EQ(searchStatus("e"), R"({"age_s":42,"drive":"E:","files":2,"indexed":true,"ntfs":false})");
    EXPECT_EQ(searchStatus("d"), R"({"drive":"D:","indexed":false})");
    EXPECT_EQ(searchStatusAll(), R"({"age_s":42,"drives":["C:","E:"],"files":3,"indexed":true})");

    // A rebuild replaces the drive's index; a failed one keeps the old.
    fake.trees[u"E:"].add(u"E:", u"e3.txt");
    EXPECT_EQ(json::parse(searchBuild("E"))["files"], 3);
    EXPECT_EQ(searchStatusAll(), R"({"age_s":42,"drives":["C:","E:"],"files":4,"indexed":true})");
    EXPECT_EQ(searchStatus("E"), R"({"age_s":0,"drive":"E:","files":3,"indexed":true,"ntfs":false})");
    fake.failures[u"E:"] = "open_failed";
    EXPECT_EQ(searchBuild("E"), R"({"error":"open_failed","ok":false})");
    EXPECT_EQ(json::parse(searchStatus("E"))["files"], 3);

    // All drives: hits from C: come before equal hits from E:.
    fake.trees[u"C:"].add(u"C:", u"e9.txt");
    searchBuild("C");
    const json r = json::parse(searchQueryAll(".txt", 10));
    ASSERT_EQ(r["items"].size(), 5u);
    EXPECT_EQ(r["items"][0]["drive"], "C:");

    fake.trees.clear();
    fake.failures.clear();
    EXPECT_EQ(searchBuildAll(), R"({"error":"no_drives","ok":false})");
}

TEST_F(SearchCommands, UnpairedSurrogatesAndBadQueryBytesSerialise) {
    fake.trees[u"C:"].add(u"C:", std::u16string(u"bad") + char16_t(0xDC00) + u"name");
    install();
    searchBuild("c");
    const std::string reply = searchQueryAll("BAD \xFF", 5);
    EXPECT_EQ(json::parse(reply)["total"], 0);
    EXPECT_NE(reply.find("\"query\":\"BAD \xEF\xBF\xBD\""), std::string::npos) << reply;
    const json r = json::parse(searchQueryAll("bad", 5));
    EXPECT_EQ(r["items"][0]["name"], "bad\xEF\xBF\xBDname");
}

}  // namespace
}  // namespace tamsel
