#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "sysinfo/name_scan.h"

namespace tamsel {
namespace {

// Names shaped like a system drive's (words, numbers, GUIDs, versions), over
// more than three regions, with each needle planted at a region's first and
// last entry, inside blocks, and on both sides of where one word of a sketch
// slice (64 blocks) ends and the next begins.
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
                                 kRegionEntries + 64 * kSketchEntries - 1 - n, 2 * kRegionEntries + 64 * kSketchEntries + n,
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

std::vector<std::uint32_t> plainHits(const DriveIndex& index, const std::vector<std::u16string>& tokens) {
    const char16_t* lower = lowerTable();
    std::vector<std::uint32_t> hits;
    std::u16string name;
    for (std::uint32_t i = 0; i < index.entries.size(); ++i) {
        name.clear();
        for (char16_t c : entryName(index, i)) name.push_back(lower[c]);
        bool all = true;
        for (const auto& t : tokens) all = all && name.find(t) != std::u16string::npos;
        if (all) hits.push_back(i);
    }
    return hits;
}

// `count` names, a quokka's where `planted` says so and a plain file's
// elsewhere, finished.
DriveIndex quokkaIndex(std::uint32_t count, const std::function<bool(std::uint32_t)>& planted) {
    DriveIndex index;
    index.drive = u"C:";
    for (std::uint32_t i = 0; i < count; ++i)
        appendIndexEntry(index, i + 1, 0, 0,
                         planted(i) ? u"Old-Quokka-" + utf8ToUtf16(std::to_string(i)) + u".txt"
                                    : u"file" + utf8ToUtf16(std::to_string(i % 9973)) + u".dat");
    finalizeDriveIndex(index, 0);
    return index;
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
    // Spelled with any sign outside ASCII that the case rule lowers to one of
    // its letters, upper-case ASCII where there is none (the Windows rule has
    // none today: the Kelvin sign and dotted capital I stay as they are).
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
        const std::vector<std::uint32_t> want = plainHits(index, tokens);
        if (c.needle) {
            EXPECT_GT(want.size(), 0u) << c.kind;
        }
        for (unsigned threads : {1u, 8u}) {
            std::vector<SearchHit> hits;
            searchDriveIndex(index, tokens, SIZE_MAX, hits, threads, 4096);
            std::vector<std::uint32_t> got;
            for (const SearchHit& h : hits) got.push_back(h.entry);
            EXPECT_EQ(got, want) << c.kind << " on " << threads << " threads";
        }
        if (!c.needle) {
            EXPECT_TRUE(want.empty()) << c.kind;
            EXPECT_LT(sketchPassShare(index, tokens), 0.02) << c.kind;
        }
    }
}

// The rest of the index is cut where each part holds as many blocks that
// the sketch lets through, so the cuts fall wherever the matches cluster:
// inside one run of matching blocks, all inside one region, or where the
// first part after the head already holds the whole room. Whatever the cuts,
// and whatever an earlier drive left of the room, the hits are the first ones
// in entry order.
TEST(NameSketch, SplitsByPassingBlocksKeepEntryOrder) {
    const std::uint32_t count = 3 * kRegionEntries + 777;
    const std::uint32_t head = 1u << 15;
    struct Case {
        const char* kind;
        std::function<bool(std::uint32_t)> planted;
    };
    const std::vector<Case> cases{
        {"one long run, from mid-block", [](std::uint32_t i) { return i >= 70003 && i < 70003 + 8 * 400; }},
        {"all in one region", [](std::uint32_t i) { return i / kRegionEntries == 2 && i % 37 == 5; }},
        {"the first part after the head fills the room",
         [&](std::uint32_t i) { return (i >= head && i < head + 1500) || i % 5000 == 17; }},
        {"sparse over every region", [](std::uint32_t i) { return i % 1001 == 3; }},
        {"only in the head", [&](std::uint32_t i) { return i < head && i % 7 == 0; }},
        {"nowhere", [](std::uint32_t) { return false; }},
    };
    for (const Case& c : cases) {
        const DriveIndex index = quokkaIndex(count, c.planted);
        const auto tokens = tokenizeQuery("quokka");
        const std::vector<std::uint32_t> every = plainHits(index, tokens);
        // An earlier drive's hits may already be in the answer: the room is
        // what they leave, and they stay as they were.
        const DriveIndex earlier;
        const std::vector<std::pair<std::size_t, std::size_t>> answers{
            {0, 1}, {0, 100}, {0, SIZE_MAX}, {5, 1}, {5, 100}, {5, SIZE_MAX}};
        for (const auto& [already, room] : answers) {
            const std::size_t cap = room == SIZE_MAX ? SIZE_MAX : already + room;
            const std::vector<std::uint32_t> want(every.begin(), every.begin() + std::min(room, every.size()));
            for (unsigned threads : {1u, 3u, 8u}) {
                for (std::size_t units : {std::size_t{1}, std::size_t{0}}) {
                    std::vector<SearchHit> hits(already, SearchHit{&earlier, 9, 2});
                    std::atomic<std::size_t> lastPart{0};
                    const bool capped = searchDriveIndex(index, tokens, cap, hits, threads, units, [&](std::size_t p) {
                        std::size_t seen = lastPart.load();
                        while (p > seen && !lastPart.compare_exchange_weak(seen, p)) {}
                    });
                    std::vector<std::uint32_t> got;
                    for (std::size_t i = already; i < hits.size(); ++i) got.push_back(hits[i].entry);
                    EXPECT_EQ(got, want) << c.kind << ", " << already << " hits before, room " << room << ", "
                                         << threads << " threads, units " << units;
                    for (std::size_t i = 0; i < already; ++i) EXPECT_EQ(hits[i].index, &earlier) << c.kind;
                    EXPECT_EQ(capped, every.size() >= room) << c.kind;
                    // The smallest split cuts the matching blocks after the
                    // head into a part per thread and more.
                    if (units == 1 && cap == SIZE_MAX && !every.empty() && every.back() >= head) {
                        EXPECT_GE(lastPart.load(), threads) << c.kind << ", " << threads << " threads";
                    }
                }
            }
        }
    }
}

// A query whose work after the head is too small to gain from a split runs
// as on one thread: the same parts, in turn, all on the calling thread, the
// pool never asked. Where no block after the head can hold a hit, there is no
// part after the head at all.
TEST(NameSketch, SmallQueriesRunAsOnOneThread) {
    const std::uint32_t count = 3 * kRegionEntries + 777;
    const std::uint32_t head = 1u << 15;
    struct Case {
        const char* kind;
        std::function<bool(std::uint32_t)> planted;
        std::size_t cap;
        std::vector<std::size_t> parts;  // the parts started, in order
    };
    const std::vector<Case> cases{
        {"no name holds the word", [](std::uint32_t) { return false; }, 1000, {0}},
        {"hits only in the head", [&](std::uint32_t i) { return i < head && i % 7 == 0; }, 10000, {0}},
        {"the head fills the room", [](std::uint32_t i) { return i % 3 == 0; }, 100, {0}},
        {"a few hits after the head", [](std::uint32_t i) { return i % 20011 == 5; }, 1000, {0, 1}},
        {"hits after the head fill the room", [&](std::uint32_t i) { return i >= head && i % 50 == 1; }, 100, {0, 1}},
    };
    for (const Case& c : cases) {
        const DriveIndex index = quokkaIndex(count, c.planted);
        const auto tokens = tokenizeQuery("quokka");
        const std::vector<std::uint32_t> every = plainHits(index, tokens);
        const std::vector<std::uint32_t> want(every.begin(), every.begin() + std::min(c.cap, every.size()));
        for (unsigned threads : {8u, 1u}) {
            std::mutex mutex;
            std::vector<std::size_t> parts;
            bool elsewhere = false;
            const std::thread::id caller = std::this_thread::get_id();
            std::vector<SearchHit> hits;
            searchDriveIndex(index, tokens, c.cap, hits, threads, 0, [&](std::size_t p) {
                std::lock_guard lock(mutex);
                parts.push_back(p);
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
            });
            std::vector<std::uint32_t> got;
            for (const SearchHit& h : hits) got.push_back(h.entry);
            EXPECT_EQ(got, want) << c.kind << ", " << threads << " threads";
            EXPECT_EQ(parts, c.parts) << c.kind << ", " << threads << " threads";
            EXPECT_FALSE(elsewhere) << c.kind << ", " << threads << " threads";
        }
    }
}

// The split counts only the work a query is likely to do before the answer is
// full, judged from the hits of short stretches spread over the whole index,
// not of the head alone. A query dense with hits fills the
// room a short way past the head, so no part is split off: threads woken for
// the rest would scan names whose hits are cut anyway. A query whose sketch
// lets many blocks through but whose hits are few is still spread over every
// thread. Either way the hits are those of one thread.
TEST(NameSketch, HitDenseWorkStaysOnOneThreadSparseWorkIsSplit) {
    const std::uint32_t count = 1u << 20;
    struct Case {
        const char* kind;
        std::function<std::u16string(std::uint32_t)> name;
        const char* query;
        bool split;
    };
    const auto number = [](std::uint32_t i) { return utf8ToUtf16(std::to_string(i)); };
    const std::vector<Case> cases{
        {"a hit in every hundred names",
         [&](std::uint32_t i) { return (i % 100 == 7 ? u"report-" : u"file") + number(i) + u".dat"; }, "report",
         false},
        // Every block holds each pair and run of three of "abcdef" (from
        // "abcd" and "cdef"), few names hold the word.
        {"every block passes, a hit in five thousand names",
         [&](std::uint32_t i) {
             return (i % 5000 == 11 ? u"abcdef-" : i % 2 ? u"abcd-" : u"cdef-") + number(i) + u".dat";
         },
         "abcdef", true},
        // The head is a poor sample on its own: like the system folders at
        // the start of a drive, it holds none of the hits that are dense
        // everywhere after it.
        {"no hit in the head, then a hit in every hundred names",
         [&](std::uint32_t i) {
             return (i >= (1u << 16) && i % 100 == 7 ? u"report-" : u"file") + number(i) + u".dat";
         },
         "report", false},
        // Three quarters of the index pass the sketch and hold no hit; the
        // hits are all in the last quarter, so the work before them is split.
        {"every block passes, the hits only in the last quarter",
         [&](std::uint32_t i) {
             return (i >= count / 4 * 3 && i % 100 == 7 ? u"abcdef-" : i % 2 ? u"abcd-" : u"cdef-") + number(i) +
                    u".dat";
         },
         "abcdef", true},
    };
    for (const Case& c : cases) {
        DriveIndex index;
        index.drive = u"C:";
        for (std::uint32_t i = 0; i < count; ++i) appendIndexEntry(index, i + 1, 0, 0, c.name(i));
        finalizeDriveIndex(index, 0);
        const auto tokens = tokenizeQuery(c.query);
        const std::vector<std::uint32_t> every = plainHits(index, tokens);
        const std::size_t cap = 1000;
        const std::vector<std::uint32_t> want(every.begin(), every.begin() + std::min(cap, every.size()));
        for (unsigned threads : {1u, 8u}) {
            std::vector<SearchHit> hits;
            std::atomic<std::size_t> lastPart{0};
            searchDriveIndex(index, tokens, cap, hits, threads, 0, [&](std::size_t p) {
                std::size_t seen = lastPart.load();
                while (p > seen && !lastPart.compare_exchange_weak(seen, p)) {}
            });
            std::vector<std::uint32_t> got;
            for (const SearchHit& h : hits) got.push_back(h.entry);
            EXPECT_EQ(got, want) << c.kind << ", " << threads << " threads";
            // Part 0 is the head; unsplit, the rest is part 1, on this thread.
            if (threads == 8 && c.split) {
                EXPECT_GE(lastPart.load(), threads - 1) << c.kind;
            } else if (threads == 8) {
                EXPECT_LE(lastPart.load(), 1u) << c.kind;
            }
        }
    }
}

// What a split is worth is judged where the query's blocks lie: the same
// number of passing blocks is split among long names, but not among short
// ones, though the index's mean name length is the same for both (only the
// needles move). Either way the hits are those of one thread.
TEST(NameSketch, PassingBlocksOfShortNamesAreNotSplit) {
    const std::uint32_t count = 1u << 18;
    const std::uint32_t half = count / 2;
    const std::uint32_t head = 1u << 15;
    const std::u16string digits = u"0123456789012345678901234567890123456789012345678901234567890";
    struct Case {
        const char* kind;
        std::uint32_t firstNeedle;
        bool split;
    };
    const std::vector<Case> cases{
        {"needles among the long names", head + 5, true},
        {"needles among the short names", half + 5, false},
    };
    for (const Case& c : cases) {
        DriveIndex index;
        index.drive = u"C:";
        for (std::uint32_t i = 0; i < count; ++i) {
            // A needle in every hundredth block from firstNeedle on, a
            // hundred in all.
            const std::uint32_t k = (i - c.firstNeedle) / (100 * kSketchEntries);
            const bool needle = i >= c.firstNeedle && (i - c.firstNeedle) % (100 * kSketchEntries) == 0 && k < 100;
            const std::u16string number = utf8ToUtf16(std::to_string(i % 1000));
            appendIndexEntry(index, i + 1, 0, 0, needle ? u"quokka" + number : i < half ? digits + number : number);
        }
        finalizeDriveIndex(index, 0);
        const auto tokens = tokenizeQuery("quokka");
        const std::vector<std::uint32_t> every = plainHits(index, tokens);
        ASSERT_EQ(every.size(), 100u) << c.kind;
        for (unsigned threads : {8u, 1u}) {
            std::vector<SearchHit> hits;
            std::atomic<std::size_t> lastPart{0};
            searchDriveIndex(index, tokens, 1000, hits, threads, 2048, [&](std::size_t p) {
                std::size_t seen = lastPart.load();
                while (p > seen && !lastPart.compare_exchange_weak(seen, p)) {}
            });
            std::vector<std::uint32_t> got;
            for (const SearchHit& h : hits) got.push_back(h.entry);
            EXPECT_EQ(got, every) << c.kind << ", " << threads << " threads";
            if (c.split) {
                EXPECT_GE(lastPart.load(), 2u) << c.kind << ", " << threads << " threads";
            } else {
                EXPECT_EQ(lastPart.load(), 1u) << c.kind << ", " << threads << " threads";
            }
        }
    }
}

// The scan reads names straight from the pool, where they lie back to back,
// each ending where the next begins (the last at the pool's end): a token
// never runs on into the next name, however short or empty the names around
// it, and the last name is read to its last unit.
TEST(NameScan, ATokenStaysInsideItsName) {
    struct Case {
        const char* kind;
        std::vector<std::u16string> names;
        std::string query;
        std::vector<std::uint32_t> hits;
        std::int32_t firstRank = -1;  // of the first hit, when checked
    };
    const std::u16string longest = std::u16string(kMaxNameUnits - 2, u'n') + u"qz";
    const std::vector<Case> cases{
        {"one token over the seam of two names", {u"ab", u"cd"}, "bc", {}},
        {"two tokens, each in another name", {u"ab", u"cd", u"abx"}, "ab cd", {}},
        {"the last name, at the pool's end", {u"ab", u"", u"cd"}, "cd", {2}, 0},
        {"one unit, before an empty name", {u"ab", u"", u"cd"}, "b", {0}},
        {"a name before an empty last one", {u"x", u"abc", u""}, "abc", {1}, 0},
        {"over an empty name's seam", {u"ab", u"", u"cd"}, "bc", {}},
        {"the longest name last, its last units", {u"a", longest}, "qz", {1}, 2},
        {"the longest name, then a short one", {longest, u"zq"}, "qzz", {}},
    };
    for (const Case& c : cases) {
        DriveIndex index;
        index.drive = u"C:";
        for (std::uint32_t i = 0; i < c.names.size(); ++i) ASSERT_TRUE(appendIndexEntry(index, i + 1, 0, 0, c.names[i]));
        finalizeDriveIndex(index, 0);
        const auto tokens = tokenizeQuery(c.query);
        for (unsigned threads : {1u, 4u}) {
            std::vector<SearchHit> hits;
            searchDriveIndex(index, tokens, 100, hits, threads);
            std::vector<std::uint32_t> got;
            for (const SearchHit& h : hits) got.push_back(h.entry);
            EXPECT_EQ(got, c.hits) << c.kind << ", " << threads << " threads";
            if (c.firstRank >= 0 && !hits.empty()) {
                EXPECT_EQ(hits[0].rank, c.firstRank) << c.kind;
            }
        }
    }
}

}  // namespace
}  // namespace tamsel
