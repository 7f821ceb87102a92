#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "base/text.h"
#include "sysinfo/name_scan.h"
#include "sysinfo/work_pool.h"

namespace tamsel {
namespace {

// Names shaped like a system drive's (words, numbers, GUIDs, versions), over
// more than three regions, with each needle planted at a region's first and
// last entry and inside blocks.
DriveIndex machineNames(const std::vector<std::u16string>& needles) {
    std::mt19937 rng(171717);
    const std::vector<std::u16string> words{u"setup", u"config", u"cache", u"report", u"data", u"module",
                                            u"update", u"driver", u"theme", u"index", u"track", u"strings"};
    const std::u16string hex = u"0123456789abcdef";
    DriveIndex index;
    index.drive = u"C:";
    const std::uint32_t count = 3 * kRegionEntries + 777;
    // Each needle at a region's first entries, just before a region's end,
    // mid-block, and at the very end.
    std::map<std::uint32_t, std::u16string> planted;
    for (std::uint32_t n = 0; n < needles.size(); ++n) {
        for (std::uint32_t at : {n, kRegionEntries - 1 - n, kRegionEntries + n, 2 * kRegionEntries + 3 + 7 * n,
                                 count - 1 - n})
            planted[at] = u"x" + needles[n] + u".tmp";
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string name;
        switch (rng() % 4) {
            case 0:
                for (int k = 0; k < 32; ++k) name.push_back(hex[rng() % 16]);
                break;
            case 1: name = words[rng() % words.size()] + u"_" + words[rng() % words.size()] + u".dll"; break;
            case 2: name = utf8ToUtf16(std::to_string(rng() % 20) + "." + std::to_string(rng() % 30000)); break;
            default: name = words[rng() % words.size()] + utf8ToUtf16(std::to_string(rng() % 1000)) + u".txt";
        }
        if (auto p = planted.find(i); p != planted.end()) name = p->second;
        appendIndexEntry(index, i + 1, 0, 0, name);
    }
    finalizeDriveIndex(index, 0);
    return index;
}

std::size_t plainCount(const DriveIndex& index, const std::vector<std::u16string>& tokens) {
    const char16_t* lower = lowerTable();
    std::size_t hits = 0;
    std::u16string name;
    for (const IndexEntry& e : index.entries) {
        name.clear();
        for (char16_t c : entryName(index, e)) name.push_back(lower[c]);
        bool all = true;
        for (const auto& t : tokens) all = all && name.find(t) != std::u16string::npos;
        hits += all;
    }
    return hits;
}

// The region and block sketches only ever pass over names that cannot match:
// every query class finds exactly what the plain rule finds, on one thread and
// on eight, and a query with no match lets almost nothing through.
TEST(NameSketch, NoFalseNegativesOnEveryQueryClass) {
    struct Case {
        const char* kind;
        std::string query;
        const char16_t* needle;  // planted in the names; nullptr: nothing planted
    };
    std::vector<Case> cases{
        {"short, no match", "qzxj", nullptr},
        {"short, no match of common pairs", "tedup", nullptr},
        {"five letters, planted", "plumb", u"Plumb"},
        {"rare word", "marzipan", u"MarZipan"},
        {"exact name with extension", "readme.txt", u"ReadMe.TXT"},
        {"two tokens", "budget 2031", u"Budget-2031"},
        {"non-ASCII", "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82", u"\u041E\u0442\u0447\u0401\u0442"},
        {"signs that lower to ASCII", "kinship", nullptr},
        {"one letter", "q", u"Q"},
        {"two letters", "zq", u"ZQ"},
    };
    // Spelled with every sign outside ASCII that the platform lowers to one of
    // its letters (the Kelvin sign to k, dotted capital I to i, and so on),
    // upper-case ASCII where there is none.
    std::u16string kinship;
    for (char16_t c : std::u16string(u"kinship")) {
        char16_t spelled = static_cast<char16_t>(c - 32);
        for (std::uint32_t u = 128; u < 65536; ++u)
            if (lowerTable()[u] == c) spelled = static_cast<char16_t>(u);
        kinship.push_back(spelled);
    }
    std::vector<std::u16string> needles;
    for (Case& c : cases) {
        if (std::string(c.kind) == "signs that lower to ASCII") c.needle = kinship.c_str();
        if (c.needle) needles.push_back(c.needle);
    }
    const DriveIndex index = machineNames(needles);
    for (const Case& c : cases) {
        const auto tokens = tokenizeQuery(c.query);
        const std::size_t want = plainCount(index, tokens);
        if (c.needle) {
            EXPECT_GT(want, 0u) << c.kind;
        }
        for (unsigned threads : {1u, 8u}) {
            std::vector<SearchHit> hits;
            searchDriveIndex(index, tokens, SIZE_MAX, hits, threads, 4096);
            EXPECT_EQ(hits.size(), want) << c.kind << " on " << threads << " threads";
        }
        if (!c.needle) {
            EXPECT_EQ(want, 0u) << c.kind;
            EXPECT_LT(sketchPassShare(index, tokens), 0.02) << c.kind;
        }
    }
}

TEST(WorkPool, EveryPartRunsOnceWhateverTheCallers) {
    for (unsigned threads : {1u, 3u, 64u}) {
        std::vector<std::atomic<int>> runs(200);
        runParts(runs.size(), threads, [&](std::size_t p) { runs[p].fetch_add(1); });
        for (std::size_t p = 0; p < runs.size(); ++p) ASSERT_EQ(runs[p].load(), 1) << "part " << p;
    }
    EXPECT_LE(poolWorkers(), std::max(1u, std::thread::hardware_concurrency()));

    // Callers at once: one gets the pool, the others run their parts
    // themselves; each still sees every part of its own job exactly once.
    std::vector<std::vector<int>> seen(4, std::vector<int>(500, 0));
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < seen.size(); ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                runParts(seen[c].size(), 4, [&](std::size_t p) { ++seen[c][p]; });
        });
    for (auto& t : callers) t.join();
    for (const auto& s : seen)
        for (int n : s) ASSERT_EQ(n, 20);
}

}  // namespace
}  // namespace tamsel
