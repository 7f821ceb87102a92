/*
 * Tests the deep drive scan: how files are sorted into large and old, how the health score is
 * computed, how extensions and file dates read, how a shared entry budget limits tree walks, and
 * how the JSON reply is built from DeepScanFacts. Walks run over a test::FakeTree through its
 * lister(), so each entry and each listing can be counted. The large-file list only takes its
 * final shape after trimLargeFiles, which the reply tests call before deepScanReply.
 */
#include <gtest/gtest.h>

#include "base/case_fold.h"
#include "base/text.h"
#include "maintenance/deep_scan.h"
#include "maintenance/fake_tree.h"

namespace tamsel {
namespace {

constexpr std::uint64_t kNow = 133500000000000000ull;  // a date in 2024

TEST(DeepScanRules, FileClassAtItsEdges) {
    // Two hundred days back is older than kOldFileTicks, so in these cases only the size decides
    // between old and none.
    const std::uint64_t days200 = kNow - 200 * kTicksPerDay;
    // From 536870912 bytes up a file is large whatever its age; one byte less and a current date
    // make it nothing.
    EXPECT_EQ(classifyFile(536870912, kNow, kNow), FileClass::large);
    EXPECT_EQ(classifyFile(536870911, kNow, kNow), FileClass::none);
    EXPECT_EQ(classifyFile(536870911, days200, kNow), FileClass::old);
    EXPECT_EQ(classifyFile(52428800, days200, kNow), FileClass::old);
    EXPECT_EQ(classifyFile(52428799, days200, kNow), FileClass::none);
    // Age must be strictly greater than kOldFileTicks: at exactly that age the file is not old,
    // and one tick more makes it old.
    EXPECT_EQ(classifyFile(52428800, kNow - kOldFileTicks, kNow), FileClass::none);  // exactly 180 days
    EXPECT_EQ(classifyFile(52428800, kNow - kOldFileTicks - 1, kNow), FileClass::old);
}

// The page formats every size itself (1024-based); a figure in the row's
// text, counted another way, once read "29 MB" beside a size of "28 MB".
TEST(DeepScanRules, RowTextCarriesNoFigure) {
    EXPECT_EQ(deepCategoryExplain("zzz"), "");
    EXPECT_EQ(deepCategoryExplain("temp"), "Files apps and installers left behind. Safe to clear.");
    DeepScanFacts facts;
    facts.drive = "C:";
    // Each category gets its own distinct byte count, so any figure a row worked out from its
    // bytes would show up as digits in its text.
    for (std::size_t i = 0; i < deepCategories().size(); ++i) facts.categoryBytes.push_back(30408704ull + i);
    nlohmann::json reply = deepScanReply(facts);
    for (const auto& row : reply["categories"]) {
        const std::string text = row["explain"];
        EXPECT_EQ(text.find_first_of("0123456789"), std::string::npos) << text;
    }
}

// The score begins from a base set by the free share (9 % gives 60, exactly 10 % gives 78, 25 %
// gives 90, 30 % gives 100). It then loses 1.2 points per 1000000000 reclaimable bytes, up to 30,
// and is rounded to the nearest point. For example 4500000000 bytes costs 5.4, so 84.6 becomes 85.
// A total of zero returns 100 whatever is reclaimable.
TEST(DeepScanRules, HealthScore) {
    struct Case {
        std::uint64_t free, total, reclaimable;
        int score;
    } cases[] = {
        {25, 100, 4500000000ull, 85},   // 90 - 5.4
        {5, 100, 40000000000ull, 30},   // 60 - 30 (the penalty's cap)
        {0, 0, 99999999999ull, 100},    // unknown drive
        {10, 100, 0, 78},               // 10 % exactly is no longer below 10 %
        {9, 100, 0, 60},
        {30, 100, 0, 100},
        {1, 100, 100000000000ull, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diskHealthScore(c.free, c.total, c.reclaimable), c.score) << c.free << "/" << c.total;
}

TEST(DeepScanRules, ExtensionAndDate) {
    // Only the part after the last dot counts, and it is lower-cased; a name with no dot, or
    // ending in one, has no extension.
    EXPECT_EQ(extensionOf(L"Movie.MKV"), L"mkv");
    EXPECT_EQ(extensionOf(L"a.b.Tar"), L"tar");
    EXPECT_EQ(extensionOf(L"noext"), L"");
    EXPECT_EQ(extensionOf(L"ends."), L"");
    // Dates are 100-nanosecond ticks counted from 1601, so tick zero is its first day. The cases
    // below turn Unix seconds into ticks by adding the 1601-to-1970 offset.
    EXPECT_EQ(formatFileDate(0), "1601-01-01");
    // 2024-02-29 00:00 UTC and the last tick of 1999.
    EXPECT_EQ(formatFileDate((1709164800ull + 11644473600ull) * 10000000ull), "2024-02-29");
    EXPECT_EQ(formatFileDate((946684800ull + 11644473600ull) * 10000000ull - 1), "1999-12-31");
    // A tick count with the top bit set cannot be formatted, so the date comes back empty.
    EXPECT_EQ(formatFileDate(0x8000000000000000ull), "");
}

// With 59997 files, the two dot entries bring the walk to 59999 entries, and each file is counted.
// With 59998 files the budget runs out before the last file, so the count and the bytes are the
// same for both.
TEST(DeepScanWalk, CategoryBudgetStopsAt59999Entries) {
    // "." and ".." take two of the budget's entries.
    for (std::uint64_t files : {59997ull, 59998ull}) {
        test::FakeTree tree;
        auto& root = tree.folders[L"R"];
        root.reserve(files);
        for (std::uint64_t i = 0; i < files; ++i) root.push_back({L"f" + std::to_wstring(i), 0, 2, 0});
        std::uint64_t counted = 0;
        std::int64_t budget = kCategoryEntryBudget;
        std::uint64_t bytes = budgetedTreeSize(L"R", counted, budget, tree.lister());
        EXPECT_EQ(counted, 59997u) << files;
        EXPECT_EQ(bytes, 2 * 59997u) << files;
    }
}

TEST(DeepScanWalk, BudgetIsSharedAcrossSubfoldersAndSkipsLinks) {
    test::FakeTree tree;
    tree.addFolder(L"R", L"a");
    tree.addFile(L"R\\a", L"x", 10);
    tree.addFile(L"R\\a", L"y", 20);
    tree.addFolder(L"R", L"link", kAttrReparsePoint);
    tree.addFile(L"R", L"z", 40);
    std::uint64_t files = 0;
    std::int64_t budget = 100;
    // The link folder is neither counted nor entered: 10 + 20 + 40 = 70 bytes over three files.
    EXPECT_EQ(budgetedTreeSize(L"R", files, budget, tree.lister()), 70u);
    EXPECT_EQ(files, 3u);
    // R: ".", "..", "a", then a: ".", "..", "x" (the 6th entry, the last the
    // budget of 7 allows), "y" stops a, and R stops at its next entry.
    files = 0;
    budget = 7;
    EXPECT_EQ(budgetedTreeSize(L"R", files, budget, tree.lister()), 10u);
    EXPECT_EQ(files, 1u);
    // With no budget left the walk returns before it asks the lister for R at all.
    budget = 0;
    int before = tree.listings;
    EXPECT_EQ(budgetedTreeSize(L"R", files, budget, tree.lister()), 0u);
    EXPECT_EQ(tree.listings, before);  // not even listed
}

TEST(DeepScanWalk, LargeOldWalkSkipsLocalTempAndLinks) {
    test::FakeTree tree;
    const std::wstring local = L"C:\\Users\\A\\AppData\\Local";
    tree.folders[L"C:\\Users\\A"];
    tree.addFolder(L"C:\\Users\\A", L"AppData");
    tree.addFolder(L"C:\\Users\\A\\AppData", L"Local");
    tree.addFolder(local, L"Temp");
    tree.addFolder(local, L"TempFolder");
    tree.addFolder(local, L"Cache");
    tree.addFolder(L"C:\\Users\\A", L"temp");
    tree.addFolder(L"C:\\Users\\A", L"Link", kAttrReparsePoint);
    const std::uint64_t big = kLargeFileBytes;
    tree.addFile(local + L"\\Temp", L"t.iso", big);
    tree.addFile(local + L"\\TempFolder", L"t2.iso", big);
    tree.addFile(local + L"\\Cache", L"c.bin", big + 1);
    tree.addFile(L"C:\\Users\\A\\temp", L"keep.VHD", big + 2, kNow);
    tree.addFile(L"C:\\Users\\A", L"old.mp4", kOldFileBytes, kNow - 365 * kTicksPerDay);
    tree.addFile(L"C:\\Users\\A", L"linkfile.iso", big, 0, kAttrReparsePoint);
    LargeOldFiles found;
    std::int64_t budget = kFileWalkEntryBudget;
    // The skipped prefix is the lower-cased Local path plus "\temp", so nothing under Local\Temp
    // is reported. The user's own "temp" folder is still walked, and both the link folder and the
    // link file are left out.
    scanLargeOldFiles(L"C:\\Users\\A", found, budget, kNow, lowerName(local) + L"\\temp", tree.lister());
    // After trimming the large list runs from the biggest file down, so keep.VHD (big + 2) comes
    // before c.bin (big + 1).
    trimLargeFiles(found.large);
    ASSERT_EQ(found.large.size(), 2u);
    EXPECT_EQ(found.large[0].path, L"C:\\Users\\A\\temp\\keep.VHD");
    EXPECT_EQ(found.large[0].ext, L"vhd");
    EXPECT_EQ(found.large[1].path, local + L"\\Cache\\c.bin");
    ASSERT_EQ(found.old.size(), 1u);
    EXPECT_EQ(found.old[0].days, 365u);
}

TEST(DeepScanReply, KeepsTheSixtyLargestAndSumsOnlyThose) {
    DeepScanFacts facts;
    facts.drive = "D:\\";
    facts.totalBytes = 1000000000000ull;
    facts.freeBytes = 250000000000ull;
    facts.categoryBytes = {1000000000, 0, 0, 0, 0, 0, 0, 3000000000ull};
    facts.categoryFiles = {10, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 1; i <= 61; ++i)
        facts.files.large.push_back({L"D:\\f" + std::to_wstring(i), kLargeFileBytes + i, L"iso", kNow, 0});
    // Trimming keeps the 60 biggest of the 61 files; only D:\f1, the smallest, is dropped.
    trimLargeFiles(facts.files.large);
    ASSERT_EQ(facts.files.large.size(), 60u);
    EXPECT_EQ(facts.files.large.back().bytes, kLargeFileBytes + 2);  // the smallest one went
    facts.files.old.push_back({L"D:\\\u00e9t\u00e9.avi", kOldFileBytes, L"avi", kNow - 200 * kTicksPerDay, 200});

    // reviewBytes adds the old file to the large files that were kept. safeBytes and safeFiles add
    // up the category totals, 1000000000 + 3000000000 bytes. Used space is total minus free.
    nlohmann::json r = deepScanReply(facts);
    std::uint64_t review = kOldFileBytes;
    for (int i = 2; i <= 61; ++i) review += kLargeFileBytes + i;
    EXPECT_EQ(r["reviewBytes"], review);
    EXPECT_EQ(r["safeBytes"], 4000000000ull);
    EXPECT_EQ(r["safeFiles"], 10u);
    EXPECT_EQ(r["usedBytes"], 750000000000ull);
    EXPECT_EQ(r["usedPct"], 75);
    EXPECT_EQ(r["healthScore"], 85);  // 25 % free: 90 - 4.8
    EXPECT_EQ(r["drive"], "D:\\");
    // Only eight byte counts were given, yet the reply has ten rows, the last two of them
    // protected.
    ASSERT_EQ(r["categories"].size(), 10u);
    EXPECT_EQ(r["categories"][6]["label"], "App caches (Discord, Spotify, Teams\xE2\x80\xA6)");
    EXPECT_EQ(r["categories"][7]["files"], 0);
    EXPECT_EQ(r["categories"][9]["cls"], "protected");
    EXPECT_EQ(r["old"][0]["path"], "D:\\\xC3\xA9t\xC3\xA9.avi");
    EXPECT_EQ(r["old"][0]["days"], 200);
    EXPECT_FALSE(r["large"][0].contains("days"));
    // The compact dump lists keys in alphabetical order, which is why the expected text starts
    // with "bytes".
    EXPECT_EQ(dumpCompact(r["categories"][8]),
              "{\"bytes\":0,\"cls\":\"protected\",\"explain\":\"Core Windows files. Tamsel never touches these.\","
              "\"files\":0,\"id\":\"sys\",\"label\":\"Windows & system files\"}");

    // Facts with no totals, sizes or files still give every category row, a used share of 0 and a
    // full score.
    DeepScanFacts nothing;
    nothing.drive = "Q:";
    nlohmann::json empty = deepScanReply(nothing);
    EXPECT_EQ(empty["usedPct"], 0);
    EXPECT_EQ(empty["healthScore"], 100);
    EXPECT_EQ(empty["categories"][0]["explain"], "Files apps and installers left behind. Safe to clear.");
}

TEST(DeepCategories, IdsAndRoots) {
    EXPECT_TRUE(isDeepCategory("apps"));
    // Ids match exactly and are case-sensitive, and the protected rows' ids do not count as deep
    // categories.
    for (const char* id : {"sys", "docs", "down", "", "TEMP"}) EXPECT_FALSE(isDeepCategory(id)) << id;
    KnownPlaces p;
    p.localAppData = L"L";
    p.roamingAppData = L"R";
    p.programData = L"P";
    EXPECT_EQ(deepCategoryRoots("wer", p),
              (std::vector<std::wstring>{L"L\\CrashDumps", L"P\\Microsoft\\Windows\\WER\\ReportQueue",
                                         L"P\\Microsoft\\Windows\\WER\\ReportArchive"}));
    EXPECT_EQ(deepCategoryRoots("brow", p).size(), 6u);
    EXPECT_EQ(deepCategoryRoots("apps", p)[3], L"L\\Packages\\Microsoft.Teams_8wekyb3d8bbwe\\LocalCache");
    // Roots built on an empty base folder are dropped, so only one apps root stays.
    p.roamingAppData.clear();
    EXPECT_EQ(deepCategoryRoots("apps", p).size(), 1u);
}

}  // namespace
}  // namespace tamsel
