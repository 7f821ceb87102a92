#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/text.h"
#include "support/numbered.h"
#include "sysinfo/fake_volume.h"
#include "sysinfo/file_index.h"

namespace tamsel {
namespace {

using test::FakeTree;
using test::UsnBatch;

std::string path8(const DriveIndex& index, std::uint32_t entry) { return utf16ToUtf8(indexEntryPath(index, entry)); }

std::uint32_t entryNamed(const DriveIndex& index, std::u16string_view name) {
    for (std::uint32_t i = 0; i < index.entries.size(); ++i)
        if (entryName(index, i) == name) return i;
    ADD_FAILURE() << "no entry named " << utf16ToUtf8(name);
    return 0;
}

DriveIndex parsed(const UsnBatch& batch, std::size_t returned = SIZE_MAX) {
    DriveIndex index;
    index.drive = u"C:";
    std::uint64_t next = 0;
    parseUsnBatch(index, batch.bytes.data(), batch.bytes.size(), std::min(returned, batch.bytes.size()), next);
    finalizeDriveIndex(index, 0);
    return index;
}

constexpr std::uint64_t kRoot = 0x0005000000000005ull;
constexpr std::uint32_t kDir = kAttributeDirectory;

TEST(UsnParser, RootNamesAndPaths) {
    UsnBatch b(0x1234);
    b.record(kRoot, kRoot, kDir, u".");
    b.record(0x0001000000000040ull, kRoot, kDir, u"Users");
    b.record(0x0002000000000041ull, 0x0001000000000040ull, 0, u"notes.txt");
    b.record(0x0001000000000042ull, kRoot, 0x20, u"pagefile.sys");
    DriveIndex index = parsed(b);
    ASSERT_EQ(index.entries.size(), 4u);
    EXPECT_EQ(entryFlags(index, entryNamed(index, u".")), kEntryDirectory | kEntryRoot);
    EXPECT_EQ(path8(index, entryNamed(index, u".")), "C:");
    EXPECT_EQ(path8(index, entryNamed(index, u"Users")), "C:\\Users");
    EXPECT_EQ(entryFlags(index, entryNamed(index, u"Users")), kEntryDirectory);
    EXPECT_EQ(path8(index, entryNamed(index, u"notes.txt")), "C:\\Users\\notes.txt");
    EXPECT_EQ(entryFlags(index, entryNamed(index, u"notes.txt")), 0);
    EXPECT_EQ(path8(index, entryNamed(index, u"pagefile.sys")), "C:\\pagefile.sys");
    // Finished, each parent is its folder's entry, and no table of record
    // numbers is kept.
    EXPECT_EQ(std::uint32_t{index.entries[entryNamed(index, u"notes.txt")].parent}, entryNamed(index, u"Users"));
    EXPECT_EQ(std::uint32_t{index.entries[entryNamed(index, u"Users")].parent}, entryNamed(index, u"."));
    EXPECT_TRUE(index.byFrn.empty());
}

TEST(UsnParser, NameLengthLimit) {
    UsnBatch b;
    b.record(kRoot, kRoot, kDir, u".");
    const std::u16string kept(1023, u'k'), skipped(1024, u's');
    b.record(10, kRoot, kDir, kept);
    b.record(11, kRoot, kDir, skipped);
    b.record(12, 11, 0, u"under-skipped.txt");
    b.record(13, 10, 0, u"under-kept.txt");
    DriveIndex index = parsed(b);
    ASSERT_EQ(index.entries.size(), 4u);
    EXPECT_EQ(path8(index, entryNamed(index, kept)), "C:\\" + utf16ToUtf8(kept));
    // The skipped folder breaks the chain: the path holds only what is below it.
    EXPECT_EQ(path8(index, entryNamed(index, u"under-skipped.txt")), "C:\\under-skipped.txt");
    EXPECT_EQ(path8(index, entryNamed(index, u"under-kept.txt")), "C:\\" + utf16ToUtf8(kept) + "\\under-kept.txt");
}

TEST(UsnParser, BrokenRecordsEndOrSkip) {
    // A zero RecordLength ends the batch.
    {
        UsnBatch b;
        b.record(20, 5, 0, u"first");
        const std::size_t at = b.record(21, 5, 0, u"zero");
        b.record(22, 5, 0, u"after");
        b.patch<std::uint32_t>(at, 0);
        EXPECT_EQ(parsed(b).entries.size(), 1u);
    }
    // A record running past the returned bytes ends the batch.
    {
        UsnBatch b;
        b.record(20, 5, 0, u"first");
        const std::size_t at = b.record(21, 5, 0, u"overrun");
        b.patch<std::uint32_t>(at, static_cast<std::uint32_t>(b.bytes.size() - at + 8));
        EXPECT_EQ(parsed(b).entries.size(), 1u);
    }
    // A name reaching outside its record skips only that record.
    {
        UsnBatch b;
        b.record(20, 5, 0, u"first");
        const std::size_t at = b.record(21, 5, 0, u"badname");
        b.patch<std::uint16_t>(at + 58, 200);
        b.record(22, 5, 0, u"after");
        DriveIndex index = parsed(b);
        ASSERT_EQ(index.entries.size(), 2u);
        EXPECT_EQ(entryName(index, 1), u"after");
    }
    // Fewer than 64 bytes left: the tail is not a record.
    {
        UsnBatch b;
        b.record(20, 5, 0, u"first");
        b.record(21, 5, 0, u"cut");
        EXPECT_EQ(parsed(b, b.bytes.size() - 20).entries.size(), 1u);
    }
    // A name at an odd offset, not aligned for a UTF-16 unit, is read as it
    // stands, like the aligned ones around it.
    {
        UsnBatch b;
        b.record(20, 5, 0, u"first");
        const std::size_t at = b.record(21, 5, 0, u"xodd");
        const std::u16string odd = u"\u00C9t\u00E9";
        std::memcpy(b.bytes.data() + at + 61, odd.data(), odd.size() * 2);
        b.patch<std::uint16_t>(at + 56, static_cast<std::uint16_t>(odd.size() * 2));
        b.patch<std::uint16_t>(at + 58, 61);
        b.record(22, 5, 0, u"after");
        DriveIndex index = parsed(b);
        ASSERT_EQ(index.entries.size(), 3u);
        EXPECT_EQ(entryName(index, 0), u"first");
        EXPECT_EQ(entryName(index, 1), odd);
        EXPECT_EQ(entryName(index, 2), u"after");
    }
    // A returned count beyond the buffer is clamped to it.
    {
        UsnBatch b;
        b.record(20, 5, 0, u"only");
        DriveIndex index;
        std::uint64_t next = 0;
        EXPECT_EQ(parseUsnBatch(index, b.bytes.data(), b.bytes.size(), b.bytes.size() * 4, next), 1u);
    }
}

TEST(UsnEnumeration, FollowsStartReferencesUntilTheCallFails) {
    UsnBatch first(0x500);
    first.record(kRoot, kRoot, kDir, u".");
    first.record(0x100, kRoot, 0, u"a.txt");
    UsnBatch second(0x900);
    second.record(0x600, kRoot, 0, u"b.txt");
    std::vector<std::uint64_t> starts;
    const std::vector<UsnBatch> batches{first, second};
    const UsnFetch fetch = [&](std::uint64_t start, unsigned char* buffer, std::size_t size, std::size_t& returned) {
        starts.push_back(start);
        if (starts.size() > batches.size()) return false;
        const auto& bytes = batches[starts.size() - 1].bytes;
        EXPECT_LE(bytes.size(), size);
        std::copy(bytes.begin(), bytes.end(), buffer);
        returned = bytes.size();
        return true;
    };
    DriveIndex index;
    std::string error;
    ASSERT_TRUE(enumUsnRecords(index, fetch, error));
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 0x500, 0x900}));
    EXPECT_EQ(index.entries.size(), 3u);
    EXPECT_GE(index.names.capacity(), 4194304u);
}

// Given the volume's record count, the containers are sized once (after the
// first batch shows how long names run) and never move while the rest of the
// table is read; the pool keeps only a small spare.
TEST(UsnEnumeration, ARecordCountSizesTheContainersOnce) {
    std::vector<UsnBatch> batches;
    std::uint64_t frn = 0x100;
    // More records than the default reservation (262,144) and more name units (4 Mi).
    for (int b = 0; b < 300; ++b) {
        batches.emplace_back(frn + 1000);
        for (int r = 0; r < 1000; ++r, ++frn)
            batches.back().record(frn, kRoot, 0, u"a-longer-file-name-" + utf8ToUtf16(std::to_string(frn)) + u".txt");
    }
    DriveIndex index;
    std::size_t calls = 0;
    const IndexEntry* entries = nullptr;
    const FrnSlot* slots = nullptr;
    const char16_t* names = nullptr;
    const UsnFetch fetch = [&](std::uint64_t, unsigned char* buffer, std::size_t, std::size_t& returned) {
        if (calls == 1) {
            entries = index.entries.data();
            slots = index.byFrn.data();
            names = index.names.data();
        } else if (calls > 1) {
            EXPECT_EQ(index.entries.data(), entries) << "batch " << calls;
            EXPECT_EQ(index.byFrn.data(), slots) << "batch " << calls;
            EXPECT_EQ(index.names.data(), names) << "batch " << calls;
        }
        if (calls >= batches.size()) return false;
        const auto& bytes = batches[calls++].bytes;
        std::copy(bytes.begin(), bytes.end(), buffer);
        returned = bytes.size();
        return true;
    };
    std::string error;
    ASSERT_TRUE(enumUsnRecords(index, fetch, error, 300000));
    ASSERT_EQ(index.entries.size(), 300000u);
    finalizeDriveIndex(index, 0);
    EXPECT_EQ(index.entries.capacity(), index.entries.size());
    EXPECT_LE(index.names.capacity(), index.names.size() + index.names.size() / 8 + 4096);
    EXPECT_EQ(entryName(index, 299999),
              u"a-longer-file-name-" + utf8ToUtf16(std::to_string(0x100 + 299999)) + u".txt");
}

// The name pool never moves, from the first batch through the finish, and
// holds little more than its names, whether the first batch's names are the
// longest of the volume (a pool sized from them would be several times too
// large) or the shortest (it would be outgrown and copied).
TEST(UsnEnumeration, ThePoolHoldsEveryNameWhateverTheOrderOfLengths) {
    const auto nameOf = [](std::uint64_t frn, bool longName) {
        std::u16string name = utf8ToUtf16(std::to_string(frn));
        name += longName ? std::u16string(180, u'w') + u".manifest" : u".txt";
        return name;
    };
    struct Order {
        const char* kind;
        std::function<bool(std::size_t record)> longName;
    };
    const std::size_t records = 200000;
    const std::vector<Order> orders{
        {"longest first", [](std::size_t r) { return r < 20000; }},
        {"shortest first", [](std::size_t r) { return r >= 180000; }},
    };
    for (const Order& order : orders) {
        std::vector<UsnBatch> batches;
        std::size_t units = 0;
        for (std::size_t r = 0; r < records; ++r) {
            if (r % 1000 == 0) batches.emplace_back(0x100 + r + 1000);
            const std::u16string name = nameOf(0x100 + r, order.longName(r));
            units += name.size();
            batches.back().record(0x100 + r, kRoot, 0, name);
        }
        const std::size_t poolBefore = namePoolBytes();
        resetNamePoolPeak();
        DriveIndex index;
        std::size_t calls = 0;
        const char16_t* names = nullptr;
        const UsnFetch fetch = [&](std::uint64_t, unsigned char* buffer, std::size_t, std::size_t& returned) {
            if (calls == 1) names = index.names.data();
            if (calls > 1) {
                EXPECT_EQ(index.names.data(), names) << order.kind << ", batch " << calls;
            }
            if (calls >= batches.size()) return false;
            const auto& bytes = batches[calls++].bytes;
            std::copy(bytes.begin(), bytes.end(), buffer);
            returned = bytes.size();
            return true;
        };
        std::string error;
        ASSERT_TRUE(enumUsnRecords(index, fetch, error, records)) << order.kind;
        ASSERT_EQ(index.entries.size(), records) << order.kind;
        finalizeDriveIndex(index, 0);
        EXPECT_EQ(index.names.data(), names) << order.kind << ": the finish moved the pool";
        EXPECT_EQ(index.names.size(), units) << order.kind;
        EXPECT_LT(index.names.capacity() - index.names.size(), kAddressStepBytes / 2) << order.kind;
        // At its largest the pool held the names, the start's reservation
        // (4 Mi units) where that was more, and one step of commit ahead.
        const std::size_t most = std::max(units, std::size_t{4194304}) * 2 + (std::size_t{1} << 20) + kAddressStepBytes;
        EXPECT_LE(namePoolPeakBytes() - poolBefore, most) << order.kind;
        for (std::size_t r = 0; r < records; r += 997)
            ASSERT_EQ(entryName(index, r), nameOf(0x100 + r, order.longName(r))) << order.kind << ", record " << r;
        EXPECT_EQ(entryName(index, records - 1), nameOf(0x100 + records - 1, order.longName(records - 1)));
    }
}

// Names are copied into the pool in whole blocks when there is room, reading
// past a name's end inside the batch and writing past it into the pool's
// spare room. Every name must still come out as it went in: lengths around
// the block's size, in orders where a short name follows a long one, with
// the batch ending right after a name (the bytes are sized exactly, so a read
// past the batch is an out-of-bounds read under the sanitizers).
TEST(UsnParser, NamesAroundTheCopyBlockComeOutAsTheyWentIn) {
    const auto nameOf = [](std::size_t units, std::size_t salt) {
        std::u16string name;
        for (std::size_t k = 0; k < units; ++k)
            name += static_cast<char16_t>(k % 7 == 3 ? 0x0451 + salt % 5 : k % 11 == 5 ? 0xD83D : u'a' + (k + salt) % 26);
        return name;
    };
    struct Order {
        const char* kind;
        std::vector<std::size_t> lengths;
    };
    const std::vector<Order> orders{
        {"rising", {1, 2, 3, 31, 63, 64, 65, 100, 127, 128, 129, 255, 1023}},
        {"falling, ends on one unit", {1023, 255, 129, 128, 127, 100, 65, 64, 63, 31, 3, 2, 1}},
        {"long and short in turn, ends on the block's size", {1023, 1, 200, 2, 65, 3, 129, 63, 128, 64}},
        {"one name alone", {64}},
    };
    for (const Order& order : orders) {
        UsnBatch b(0x100);
        b.record(kRoot, kRoot, kDir, u".");
        std::vector<std::u16string> names;
        std::size_t last = 0;
        for (std::size_t i = 0; i < order.lengths.size(); ++i) {
            names.push_back(nameOf(order.lengths[i], i));
            last = b.record(0x200 + i, kRoot, 0, names.back());
        }
        // The last record loses its padding: its name ends the bytes (a
        // record takes 64 bytes at least).
        const auto lastLength = static_cast<std::uint32_t>(std::max<std::size_t>(64, 60 + order.lengths.back() * 2));
        b.patch(last, lastLength);
        b.bytes.resize(last + lastLength);
        b.bytes = std::vector<unsigned char>(b.bytes);  // no spare capacity past the end
        const DriveIndex index = parsed(b);
        ASSERT_EQ(index.entries.size(), names.size() + 1) << order.kind;
        std::size_t units = 1;
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(entryName(index, i + 1), names[i]) << order.kind << ", name " << i;
            units += names[i].size();
        }
        EXPECT_EQ(index.names.size(), units) << order.kind;
    }
}

// Copies and moves of an index carry its names; a cleared pool holds nothing.
TEST(NamePool, CopiesMovesAndClears) {
    NamePool pool;
    std::u16string all;
    for (int i = 0; i < 40000; ++i) {
        const std::u16string piece = u"name-" + utf8ToUtf16(std::to_string(i)) + u";";
        pool.append(piece);
        all += piece;
    }
    ASSERT_EQ(std::u16string_view(pool), all);
    // From an odd address, as a name inside a record may lie.
    std::vector<unsigned char> odd(1 + 6, 0);
    const char16_t tail[3] = {u'x', u'y', u'z'};
    std::memcpy(odd.data() + 1, tail, 6);
    pool.appendUnits(odd.data() + 1, 3);
    all += u"xyz";
    NamePool copy(pool);
    EXPECT_EQ(std::u16string_view(copy), all);
    EXPECT_NE(copy.data(), pool.data());
    NamePool moved(std::move(copy));
    EXPECT_EQ(std::u16string_view(moved), all);
    EXPECT_TRUE(copy.empty());
    NamePool assigned;
    assigned.append(u"old");
    assigned = moved;
    EXPECT_EQ(std::u16string_view(assigned), all);
    const std::size_t before = namePoolBytes();
    assigned.clear();
    EXPECT_EQ(assigned.size(), 0u);
    EXPECT_EQ(assigned.capacity(), 0u);
    EXPECT_LT(namePoolBytes(), before);
    assigned.append(u"again");
    EXPECT_EQ(std::u16string_view(assigned), u"again");
}

TEST(UsnEnumeration, EightBytesOrAFailedFirstCallMeanEmpty) {
    int calls = 0;
    const UsnFetch onlyStart = [&](std::uint64_t, unsigned char* buffer, std::size_t, std::size_t& returned) {
        ++calls;
        std::fill(buffer, buffer + 8, 0xAB);
        returned = 8;
        return true;
    };
    DriveIndex index;
    std::string error;
    EXPECT_FALSE(enumUsnRecords(index, onlyStart, error));
    EXPECT_EQ(error, "empty");
    EXPECT_EQ(calls, 1);

    const UsnFetch failing = [](std::uint64_t, unsigned char*, std::size_t, std::size_t&) { return false; };
    error.clear();
    EXPECT_FALSE(enumUsnRecords(index, failing, error));
    EXPECT_EQ(error, "empty");
}

TEST(FolderWalk, DepthReparsePointsAndDots) {
    FakeTree tree;
    tree.add(u"F:", u".", true);
    tree.add(u"F:", u"..", true);
    tree.add(u"F:", u"junction", true, kAttributeReparsePoint);
    tree.add(u"F:\\junction", u"hidden-behind-link.txt");
    tree.add(u"F:", u"link.txt", false, kAttributeReparsePoint);
    std::u16string folder = u"F:";
    for (int level = 1; level <= 30; ++level) {
        const std::u16string name = test::numbered(u"d", level);
        tree.add(folder, name, true);
        folder += u"\\" + name;
    }
    tree.add(u"F:", u"top.txt");

    DriveIndex index;
    index.drive = u"F:";
    std::uint64_t counter = 0;
    walkDirectoryIndex(index, u"F:", 0, counter, 0, tree.lister());
    finalizeDriveIndex(index, 0);

    // 25 levels of folders, and top.txt; nothing from behind the reparse points.
    ASSERT_EQ(index.entries.size(), 26u);
    EXPECT_EQ(counter, 26u);
    std::u16string expected = u"F:";
    for (int level = 1; level <= 25; ++level) expected += u"\\d" + utf8ToUtf16(std::to_string(level));
    EXPECT_EQ(indexEntryPath(index, entryNamed(index, u"d25")), expected);
    EXPECT_EQ(std::count(tree.listed.begin(), tree.listed.end(), expected), 0);
    EXPECT_EQ(std::count(tree.listed.begin(), tree.listed.end(), u"F:\\junction"), 0);
    // Ids are given in visiting order, a folder's before its contents; the
    // drive's own folder is no entry.
    EXPECT_EQ(std::uint32_t{index.entries[0].parent}, kNoEntry);
    EXPECT_EQ(std::uint32_t{index.entries[1].parent}, 0u);
    EXPECT_EQ(path8(index, entryNamed(index, u"top.txt")), "F:\\top.txt");
    EXPECT_EQ(std::uint32_t{index.entries[entryNamed(index, u"top.txt")].parent}, kNoEntry);
    for (std::uint32_t e = 0; e < index.entries.size(); ++e) EXPECT_EQ(entryFlags(index, e) & kEntryRoot, 0);
}

TEST(EntryPath, CyclesAndLongChainsStop) {
    DriveIndex index;
    index.drive = u"C:";
    // A chain of 100 folders: only the 64 nearest names are joined.
    for (std::uint64_t i = 1; i <= 100; ++i) appendIndexEntry(index, i, i - 1, kEntryDirectory, test::numbered(u"n", i));
    // Two folders that are each other's parent, and a file that is its own.
    appendIndexEntry(index, 500, 501, kEntryDirectory, u"x");
    appendIndexEntry(index, 501, 500, kEntryDirectory, u"y");
    appendIndexEntry(index, 600, 600 /* not the root: its flags say so */, 0, u"self");
    finalizeDriveIndex(index, 0);

    const std::string deep = path8(index, 99);
    EXPECT_EQ(std::count(deep.begin(), deep.end(), '\\'), 64);
    EXPECT_EQ(deep.substr(0, 7), "C:\\n37\\");
    EXPECT_EQ(deep.substr(deep.size() - 5), "\\n100");
    const std::string cycle = path8(index, 100);
    EXPECT_EQ(std::count(cycle.begin(), cycle.end(), '\\'), 64);
    EXPECT_EQ(cycle.substr(cycle.size() - 4), "\\y\\x");
    EXPECT_EQ(path8(index, 102), "C:\\self");
    // Written one after another into the same buffers, as a reply writes
    // them, after reading ahead (out-of-range entries among them), in an
    // order that meets long paths before short ones and after: nothing of
    // one path is left in the next.
    readAheadFolders(index, {99u, 50u, 100u, 0u, 101u, 102u, 98u, 1u, 5000u});
    std::u16string path;
    std::vector<std::uint32_t> chain;
    for (std::uint32_t e : {99u, 50u, 100u, 0u, 101u, 102u, 98u, 1u, 5000u}) {
        writeIndexEntryPath(index, e, path, chain);
        EXPECT_EQ(utf16ToUtf8(path), path8(index, e)) << "entry " << e;
    }
    EXPECT_EQ(path8(index, 5000), "C:");
}

// The finish turns each parent's record number into its folder's entry,
// through a table when numbers are dense and a search of the sorted numbers
// when they are spread far apart; both must find the folder for numbers
// before the first, between two and after the last, for every one present,
// and the first-met folder where two share a number, whatever the order in
// which folders and their files arrive.
TEST(EntryPath, ParentsBecomeTheirFoldersEntries) {
    struct Case {
        const char* kind;
        std::uint64_t folders, spacing, base;
        bool filesFirst;
    };
    const std::vector<Case> cases{
        {"one folder", 1, 10, 0, false},         {"dense", 60, 10, 0, false},
        {"dense, files first", 33, 10, 0, true}, {"spread far apart", 8, 40000000, 1000, false},
        {"spread, files first", 5, 40000000, 1000, true}};
    for (const Case& c : cases) {
        DriveIndex index;
        index.drive = u"C:";
        const auto number = [&](std::uint64_t i) { return c.base + c.spacing * i; };
        std::vector<std::uint64_t> parents{0, 9, number(c.folders) + 1, 0xFFFFFFFFu};
        for (std::uint64_t i = 1; i <= c.folders; ++i) {
            parents.push_back(number(i));
            parents.push_back(number(i) + 3);
        }
        std::vector<std::uint32_t> files;
        const auto addFiles = [&] {
            for (std::size_t k = 0; k < parents.size(); ++k) {
                files.push_back(static_cast<std::uint32_t>(index.entries.size()));
                appendIndexEntry(index, 100000 + k, parents[k], 0, test::numbered(u"f", k));
            }
        };
        if (c.filesFirst) addFiles();
        // Folders with numbers base + spacing * i, each inside the one before;
        // the first's folder is not indexed. A second folder with the first's
        // number comes after it.
        const auto firstFolder = static_cast<std::uint32_t>(index.entries.size());
        for (std::uint64_t i = 1; i <= c.folders; ++i)
            appendIndexEntry(index, number(i), i == 1 ? 5 : number(i - 1), kEntryDirectory, test::numbered(u"d", i));
        appendIndexEntry(index, number(1), 5, kEntryDirectory, u"later twin");
        if (!c.filesFirst) addFiles();
        finalizeDriveIndex(index, 0);
        EXPECT_TRUE(index.byFrn.empty()) << c.kind;
        for (std::size_t k = 0; k < parents.size(); ++k) {
            const std::uint64_t parent = parents[k];
            const bool present = parent >= number(1) && parent <= number(c.folders) && (parent - c.base) % c.spacing == 0;
            const std::uint32_t want =
                present ? firstFolder + static_cast<std::uint32_t>((parent - c.base) / c.spacing - 1) : kNoEntry;
            EXPECT_EQ(std::uint32_t{index.entries[files[k]].parent}, want) << c.kind << ", parent " << parent;
        }
        const std::uint32_t deepest = firstFolder + static_cast<std::uint32_t>(c.folders - 1);
        std::string expected = "C:";
        for (std::uint64_t i = 1; i <= c.folders; ++i) expected += "\\d" + std::to_string(i);
        EXPECT_EQ(path8(index, deepest), expected) << c.kind;
    }
}

// A name longer than any file system gives, or a record number too large for
// 32 bits, is refused and leaves nothing behind, never cut into something
// else. The sequence number above a reference's record number is not part of
// it.
TEST(IndexEntryFields, LengthsFlagsAndRecordNumbersKeptOrRefused) {
    struct Case {
        const char* kind;
        std::uint64_t frn, parent;
        std::uint8_t flags;
        std::size_t units;
        bool added;
    };
    constexpr std::uint64_t kSequence = 0xFFFFull << 48;
    const std::vector<Case> cases{
        {"the longest name, a root folder", 7, 7, kEntryDirectory | kEntryRoot, kMaxNameUnits, true},
        {"one unit too long", 8, 7, 0, kMaxNameUnits + 1, false},
        {"the largest record numbers, sequence bits set", kSequence | 0xFFFFFFFFu, kSequence | 0xFFFFFFFEu,
         kEntryDirectory, 1, true},
        {"a record number past 32 bits", 1ull << 32, 7, kEntryDirectory, 1, false},
        {"a parent's record number past 32 bits", 9, 1ull << 32, 0, 1, false},
    };
    for (const Case& c : cases) {
        DriveIndex index;
        const std::u16string name(c.units, u'n');
        EXPECT_EQ(appendIndexEntry(index, c.frn, c.parent, c.flags, name), c.added) << c.kind;
        if (!c.added) {
            EXPECT_TRUE(index.entries.empty() && index.byFrn.empty() && index.flagBits.empty() && index.names.size() == 0)
                << c.kind;
            continue;
        }
        ASSERT_EQ(index.entries.size(), 1u) << c.kind;
        EXPECT_EQ(entryNameLength(index, 0), c.units) << c.kind;
        EXPECT_EQ(entryFlags(index, 0), c.flags) << c.kind;
        EXPECT_EQ(entryName(index, 0), name) << c.kind;
        EXPECT_EQ(std::uint64_t{index.entries[0].parent}, recordNumber(c.parent)) << c.kind;
        ASSERT_EQ(index.byFrn.size(), 1u) << c.kind;
        EXPECT_EQ(std::uint64_t{index.byFrn[0].frn}, recordNumber(c.frn)) << c.kind;
    }
}

// An entry holds no length: its name ends where the next entry's begins, and
// the last one's where the pool ends. Flags sit beside the entries, 32 to a
// word. Both come through the finish (which resolves parents, builds the
// sketch and trims every container) as they went in, whatever the lengths
// around them, and a refused name between two others adds no unit to either.
TEST(IndexEntryFields, EachNameEndsWhereTheNextBeginsAndFlagsSurviveTheFinish) {
    struct Name {
        std::size_t units;
        std::uint8_t flags;
    };
    struct Case {
        const char* kind;
        std::vector<Name> names;  // units past kMaxNameUnits are refused
    };
    constexpr std::uint8_t kBoth = kEntryDirectory | kEntryRoot;
    std::vector<Name> manyFlags;  // over three words of flags, every combination in turn
    for (std::size_t i = 0; i < 70; ++i) manyFlags.push_back({1 + i % 5, static_cast<std::uint8_t>(i * 7 % 4)});
    const std::vector<Case> cases{
        {"one entry, the longest name", {{kMaxNameUnits, kBoth}}},
        {"the last name the longest, after short ones", {{1, kEntryDirectory}, {2, 0}, {kMaxNameUnits, 0}}},
        {"the last name empty", {{5, kEntryDirectory}, {0, kEntryRoot}}},
        {"empty names between others", {{3, 0}, {0, kEntryDirectory}, {0, 0}, {4, kBoth}, {0, 0}}},
        {"a refused name between two kept", {{3, kEntryDirectory}, {kMaxNameUnits + 1, kBoth}, {7, 0}}},
        {"a refused name last", {{3, kEntryDirectory}, {kMaxNameUnits + 1, 0}}},
        {"flags across words", manyFlags},
    };
    for (const Case& c : cases) {
        DriveIndex index;
        index.drive = u"C:";
        std::vector<std::u16string> kept;
        std::vector<std::uint8_t> keptFlags;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // Each name's own unit, so a name that ran into its neighbour shows.
            const std::u16string name(c.names[i].units, static_cast<char16_t>(u'a' + i % 26));
            const bool fits = c.names[i].units <= kMaxNameUnits;
            EXPECT_EQ(appendIndexEntry(index, 100 + i, 100, c.names[i].flags, name), fits) << c.kind << ", name " << i;
            if (!fits) continue;
            kept.push_back(name);
            keptFlags.push_back(c.names[i].flags);
        }
        for (const bool finished : {false, true}) {
            if (finished) finalizeDriveIndex(index, 0);
            const std::string when = finished ? ", finished" : ", while built";
            ASSERT_EQ(index.entries.size(), kept.size()) << c.kind << when;
            for (std::uint32_t e = 0; e < kept.size(); ++e) {
                EXPECT_EQ(entryName(index, e), kept[e]) << c.kind << when << ", entry " << e;
                EXPECT_EQ(entryNameLength(index, e), kept[e].size()) << c.kind << when << ", entry " << e;
                EXPECT_EQ(entryFlags(index, e), keptFlags[e]) << c.kind << when << ", entry " << e;
            }
        }
    }
}

TEST(DriveArgument, FirstCharacterDecides) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"c", "C:"}, {"C:", "C:"}, {"c:\\Users", "C:"}, {"cat", "C:"}, {"d:\\games", "D:"}, {"Z", "Z:"},
        {"", ""},    {"1", ""},    {":", ""},           {"7", ""},    {"\xC3\xA9", ""},    {" c", ""},
        {"\xFF", ""}};
    for (const auto& [arg, want] : cases) EXPECT_EQ(utf16ToUtf8(normalizeDriveArg(arg)), want) << arg;
}

TEST(LowerTable, AsciiAndCommonLetters) {
    const char16_t* lower = lowerTable();
    EXPECT_EQ(lower[u'A'], u'a');
    EXPECT_EQ(lower[u'z'], u'z');
    EXPECT_EQ(lower[u'['], u'[');
    EXPECT_EQ(lower[0xC9], 0xE9);    // É
    EXPECT_EQ(lower[0x414], 0x434);  // Д
    EXPECT_EQ(lower[0xD800], 0xD800);
}

// The build's choice between the enumeration and the walk.
TEST(DriveBuild, NtfsEnumerationOrWalk) {
    FakeTree tree;
    tree.add(u"D:", u"walked.txt");
    int enumerations = 0;
    const auto volume = [&](const char16_t* fs, bool enumOk, const char* enumError) {
        VolumeAccess v;
        v.fileSystemName = [fs](const std::u16string& root, std::u16string& name) {
            EXPECT_EQ(root, u"D:\\");
            if (!fs) return false;
            name = fs;
            return true;
        };
        v.enumNtfs = [&, enumOk, enumError](DriveIndex& index, const std::u16string&, std::string& error) {
            ++enumerations;
            if (enumOk) return appendIndexEntry(index, 5, 5, kEntryDirectory, u".");
            error = enumError;
            return false;
        };
        v.listFolder = tree.lister();
        return v;
    };
    struct Case {
        const char16_t* fs;
        bool enumOk;
        const char* enumError;
        bool ok;
        bool ntfs;
        const char* error;
        std::u16string firstName;
        int enumerations;
    };
    const std::vector<Case> cases{
        {u"ntfs", true, "", true, true, "", u".", 1},
        {u"NTFS", false, "access_denied", false, true, "access_denied", u"", 1},
        {u"NTFS", false, "open_failed", true, true, "open_failed", u"walked.txt", 1},
        {u"NTFS", false, "empty", true, true, "empty", u"walked.txt", 1},
        {u"FAT32", true, "", true, false, "", u"walked.txt", 0},
        {nullptr, true, "", true, false, "", u"walked.txt", 0},
    };
    for (const Case& c : cases) {
        enumerations = 0;
        DriveIndex index;
        std::string error;
        const bool ok = buildDriveIndex(u"D:", index, error, volume(c.fs, c.enumOk, c.enumError), 1700000000);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(index.ntfs, c.ntfs);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(enumerations, c.enumerations);
        if (ok) {
            ASSERT_EQ(index.entries.size(), 1u);
            EXPECT_EQ(entryName(index, 0), c.firstName);
            EXPECT_EQ(index.builtAt, 1700000000);
            EXPECT_EQ(index.drive, u"D:");
        }
    }
    // Open failed and the walk finds nothing: the build fails with the word kept.
    tree.folders.clear();
    DriveIndex index;
    std::string error;
    EXPECT_FALSE(buildDriveIndex(u"D:", index, error, volume(u"NTFS", false, "open_failed"), 0));
    EXPECT_EQ(error, "open_failed");
}

}  // namespace
}  // namespace tamsel
