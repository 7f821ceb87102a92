/*
 * Checks the cleanup's pure logic against a fake folder tree. It covers how a request string
 * becomes ordered category ids with optional tokens, the tokens that fingerprint what the Recycle
 * Bin and the old downloads hold, and the folders each category cleans. It also covers the age
 * cutoff for downloads, the cap on listed names, path joining and the size walk. The tree parts
 * read only through FakeTree's lister, so no real file is touched. Listing and JSON functions are
 * checked in pairs: a reply's token field must equal the token function's result for the same
 * contents.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "maintenance/cleanup.h"
#include "maintenance/fake_tree.h"

namespace tamsel {
namespace {

using Ids = std::vector<std::string>;

TEST(CleanupIds, SplitTrimsOnlySpacesAndKeepsRepeatsAndCase) {
    struct Case {
        const char* text;
        Ids ids;
    } cases[] = {
        {" temp , bin ", {"temp", "bin"}},
        {",,,", {}},
        {"", {}},
        {"temp,temp", {"temp", "temp"}},
        {"TEMP", {"TEMP"}},
        {"\ttemp", {"\ttemp"}},  // only the space character is trimmed
        {"a,,b,", {"a", "b"}},
    };
    // Pieces are split on commas and empty ones dropped, so ",,," and "" both give nothing and
    // "a,,b," gives two ids; duplicates and case survive.
    for (const auto& c : cases) EXPECT_EQ(splitCategoryIds(c.text), c.ids) << '"' << c.text << '"';
}

TEST(CleanupIds, BinIsEmptiedBeforeDownloadsGoToIt) {
    // Each bin id is moved ahead of the rest, so the bin is emptied before old downloads are sent
    // to it; the remaining ids follow in the order shown.
    EXPECT_EQ(cleanupOrder({"down", "temp", "bin"}), (Ids{"bin", "down", "temp"}));
    EXPECT_EQ(cleanupOrder({"temp", "thumb"}), (Ids{"temp", "thumb"}));
    EXPECT_EQ(cleanupOrder({"down", "bin", "down", "bin"}), (Ids{"bin", "bin", "down", "down"}));
}

TEST(CleanupIds, ATokenRidesWithItsCategory) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> requests;
    } cases[] = {
        {"temp,bin", {{"bin", ""}, {"temp", ""}}},
        {"down:ab12, bin:cd34 ,temp", {{"bin", "cd34"}, {"down", "ab12"}, {"temp", ""}}},
        {"bin:", {{"bin", "-"}}},  // a token that nothing gives
        {"bin:a:b", {{"bin", "a:b"}}},
        {"", {}},
    };
    // Requests come out in the bin-first order. The token is everything after the first colon, so
    // "a:b" stays whole. An id without a colon gets an empty token, and a colon with nothing after
    // it gives "-".
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& r : parseCategoryRequests(c.text)) got.emplace_back(r.id, r.token);
        EXPECT_EQ(got, c.requests) << c.text;
    }
}

// The token is what lets a clean take only what the confirmation showed:
// any change in what the bin holds changes it.
TEST(RecycleBinListing, TheTokenFollowsTheContentsAndTheListNamesThem) {
    // The example bin holds two items of 1 MiB and 2 MiB, so bytes is 3 MiB and count is 2.
    BinContents shown;
    shown.count = 2;
    shown.bytes = 3 * 1048576;
    shown.items = {{L"C:\\$Recycle.Bin\\S-1\\$R1.txt", L"notes.txt", 1048576},
                   {L"C:\\$Recycle.Bin\\S-1\\$R2.log", L"old.log", 2 * 1048576}};
    const std::string token = binContentsToken(shown);
    BinContents reordered = shown;
    std::swap(reordered.items[0], reordered.items[1]);
    // Swapping the items keeps the token, so it does not depend on listing order.
    EXPECT_EQ(binContentsToken(reordered), token);

    BinContents grown = shown;  // Deep Scan sent an ISO to the bin since
    grown.count = 3;
    grown.bytes += 700 * 1048576ull;
    grown.items.push_back({L"C:\\$Recycle.Bin\\S-1\\$R3.iso", L"disc.iso", 700 * 1048576ull});
    BinContents swapped = shown;  // same totals, another file
    swapped.items[0].id = L"C:\\$Recycle.Bin\\S-1\\$R9.txt";
    BinContents resized = shown;
    resized.items[1].bytes += 1;
    BinContents emptied;
    // Each variant differs from the shown bin in one way: an extra item with larger totals,
    // another item id with the same totals, one byte more on one item, or nothing at all. Each
    // must change the token.
    for (const BinContents* other : {&grown, &swapped, &resized, &emptied}) EXPECT_NE(binContentsToken(*other), token);

    // The size reply carries the count, bytes and token of the bin. Its items hold only name and
    // bytes, with the 700 MiB disc.iso first.
    const nlohmann::json reply = nlohmann::json::parse(binSizeJson(grown));
    EXPECT_EQ(reply["count"], 3);
    EXPECT_EQ(reply["bytes"], grown.bytes);
    EXPECT_EQ(reply["token"], binContentsToken(grown));
    ASSERT_EQ(reply["items"].size(), 3u);
    EXPECT_EQ(reply["items"][0], (nlohmann::json{{"name", "disc.iso"}, {"bytes", 700 * 1048576ull}}));  // largest first

    OldDownloads old;
    old.paths = {L"C:\\Users\\a\\Downloads\\a.zip"};
    old.sizes = {10};
    old.totalBytes = 10;
    const std::string oldToken = oldDownloadsToken(old);
    EXPECT_EQ(nlohmann::json::parse(oldDownloadsSizeJson(old))["token"], oldToken);
    // Adding a 0-byte file leaves totalBytes at 10, yet the token still changes, so it depends on
    // the paths and not only on the total.
    old.paths.push_back(L"C:\\Users\\a\\Downloads\\b.zip");
    old.sizes.push_back(0);
    EXPECT_NE(oldDownloadsToken(old), oldToken);
}

TEST(CleanupRoots, FolderCategoriesAndMissingKnownFolders) {
    KnownPlaces p;
    p.temp = L"C:\\Users\\a\\AppData\\Local\\Temp\\";
    p.windows = L"C:\\Windows";
    p.localAppData = L"C:\\Users\\a\\AppData\\Local";
    // The temp place is used as given, trailing backslash included, and the Windows folder adds
    // its Temp subfolder.
    EXPECT_EQ(cleanupCategoryRoots("temp", p),
              (std::vector<std::wstring>{L"C:\\Users\\a\\AppData\\Local\\Temp\\", L"C:\\Windows\\Temp"}));
    EXPECT_EQ(cleanupCategoryRoots("wu", p), (std::vector<std::wstring>{L"C:\\Windows\\SoftwareDistribution\\Download"}));
    auto brow = cleanupCategoryRoots("brow", p);
    ASSERT_EQ(brow.size(), 4u);
    EXPECT_EQ(brow[3], L"C:\\Users\\a\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default\\Code Cache");
    EXPECT_EQ(cleanupCategoryRoots("shad", p).size(), 4u);
    // Categories handled without folders, ids in another case such as "Temp", and unknown ids all
    // give no roots.
    for (const char* id : {"bin", "down", "thumb", "Temp", "storage_sense"})
        EXPECT_TRUE(cleanupCategoryRoots(id, p).empty()) << id;

    // Unresolved places give no roots at all, never relative names.
    KnownPlaces none;
    for (const char* id : {"temp", "brow", "wu", "shad"}) EXPECT_TRUE(cleanupCategoryRoots(id, none).empty()) << id;
}

TEST(OldDownloads, NinetyDaysExactlyIsNotOldOneTickMoreIs) {
    const std::uint64_t now = 133000000000000000ull;
    // A file exactly kOldDownloadTicks old is kept and one tick older counts as old; times after
    // now are never old.
    EXPECT_FALSE(isOldDownload(now, now - kOldDownloadTicks));
    EXPECT_TRUE(isOldDownload(now, now - kOldDownloadTicks - 1));
    EXPECT_FALSE(isOldDownload(now, now + 5));  // written "in the future"
    EXPECT_FALSE(isOldDownload(now, now));

    test::FakeTree tree;
    const std::wstring dl = L"C:\\Users\\a\\Downloads";
    tree.folders[dl];
    tree.addFile(dl, L"exact.zip", 10, now - kOldDownloadTicks);
    tree.addFile(dl, L"old.iso", 300, now - kOldDownloadTicks - 1);
    tree.addFile(dl, L"new.txt", 7, now - 1);
    tree.addFolder(dl, L"sub");
    // ancient.bin in a subfolder is far past the cutoff yet not selected, since only the folder's
    // own files are looked at; of those, only old.iso qualifies.
    tree.addFile(joinPath(dl, L"sub"), L"ancient.bin", 999, 1);
    OldDownloads old = selectOldDownloads(dl, now, tree.lister());
    EXPECT_EQ(old.paths, (std::vector<std::wstring>{L"C:\\Users\\a\\Downloads\\old.iso"}));
    EXPECT_EQ(old.totalBytes, 300u);
    EXPECT_EQ(old.sizes, std::vector<std::uint64_t>{300});
    // The reply's keys run bytes, count, files, token, and each file carries its path and bytes.
    EXPECT_EQ(oldDownloadsSizeJson(old),
              "{\"bytes\":300,\"count\":1,\"files\":[{\"path\":\"C:\\\\Users\\\\a\\\\Downloads\\\\old.iso\",\"bytes\":300}],"
              "\"token\":\"" + oldDownloadsToken(old) + "\"}");

    // An empty folder path selects nothing, and even the empty selection gets a token.
    EXPECT_TRUE(selectOldDownloads(L"", now, tree.lister()).paths.empty());
    EXPECT_EQ(oldDownloadsSizeJson({}),
              "{\"bytes\":0,\"count\":0,\"files\":[],\"token\":\"" + oldDownloadsToken({}) + "\"}");
}

// A Downloads folder with more old files than a confirmation lists: the count
// and size are of all of them, the names of the first ones.
TEST(OldDownloads, ListedNamesAreCappedCountAndSizeAreNot) {
    OldDownloads many;
    // kMaxListedDownloads + 5 files of 2 bytes each. Count and bytes cover all of them, while
    // files lists only the first kMaxListedDownloads, starting from f0.
    for (std::size_t i = 0; i < kMaxListedDownloads + 5; ++i) {
        many.paths.push_back(L"D:\\f" + std::to_wstring(i));
        many.sizes.push_back(2);
        many.totalBytes += 2;
    }
    auto reply = nlohmann::json::parse(oldDownloadsSizeJson(many));
    EXPECT_EQ(reply["count"], kMaxListedDownloads + 5);
    EXPECT_EQ(reply["bytes"], 2 * (kMaxListedDownloads + 5));
    ASSERT_EQ(reply["files"].size(), kMaxListedDownloads);
    EXPECT_EQ(reply["files"][0]["path"], "D:\\f0");
}

TEST(JoinPath, SeparatorRules) {
    // A separator is added only when the base does not already end in one, backslash or forward
    // slash; an empty base gives the name alone.
    EXPECT_EQ(joinPath(L"", L"a"), L"a");
    EXPECT_EQ(joinPath(L"C:\\Users", L"a"), L"C:\\Users\\a");
    EXPECT_EQ(joinPath(L"C:\\Users\\", L"a"), L"C:\\Users\\a");
    EXPECT_EQ(joinPath(L"C:/Users/", L"a"), L"C:/Users/a");
}

TEST(TreeSize, ReparsePointsAreNeitherCountedNorFollowed) {
    test::FakeTree tree;
    tree.addFile(L"T", L"a", 5);
    tree.addFolder(L"T", L"sub");
    tree.addFile(L"T\\sub", L"b", 7);
    // The linked folder holds 1000000 bytes and the file link claims 400; skipping both leaves 5 +
    // 7 = 12 for the tree.
    tree.addFolder(L"T", L"link", kAttrReparsePoint);
    tree.folders[L"T\\link"] = {{L"huge", 0, 1000000}};  // the target, reachable only through the link
    tree.addFile(L"T", L"filelink", 400, 0, kAttrReparsePoint);
    EXPECT_EQ(treeSizeBytes(L"T", tree.lister()), 12u);
    // A root missing from the tree sizes as 0.
    EXPECT_EQ(treeSizeBytes(L"missing", tree.lister()), 0u);
}

}  // namespace
}  // namespace tamsel
