/*
 * Exercises the Windows side of the cleanup on the real file system: sizing and emptying folders,
 * deleting by pattern, selecting old downloads, the JSON commands behind the cleanup, the deep
 * scan and disk pages, and the deletion guard that refuses protected or unusual paths. Trees are
 * built in temporary folders with writeBytes and backdated with setAge. Links come from test
 * helpers that return an empty string on success or a reason, which the test then reports as it
 * skips. Tests that write into the user's known folders, the system temp folders or the Recycle
 * Bin run only when TAMSEL_FIXTURE_DRIVE is set. Many checks compare exact JSON replies, so key
 * order is part of what is tested.
 */
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/deep_scan_win.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/delete_look.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/walk_win.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"

namespace fs = std::filesystem;

namespace tamsel {
namespace {

// Creates the parent folders first, so a file can be placed at any depth in one call; the content
// is n bytes of 'x'.
void writeBytes(const fs::path& path, std::size_t n) {
    fs::create_directories(path.parent_path());
    test::writeFileText(path, std::string(n, 'x'));
}

using test::isReparse;
using test::LinkRemover;
using test::makeDirectoryLink;
using test::makeFileLink;

// Backdates the last-write time (the third SetFileTime argument) to ticksAgo before now and
// returns the time set. The 64-bit tick count is split into the FILETIME's low and high 32-bit
// halves.
std::uint64_t setAge(const fs::path& path, std::uint64_t ticksAgo) {
    std::uint64_t when = fileTimeNow() - ticksAgo;
    FILETIME ft{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    HANDLE h = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return when;
}

using test::EnvOverride;

TEST(FolderOps, CleanupOfATreeWithALinkReadOnlyAndLockedFiles) {
    test::TempDir dir;
    const fs::path root = dir / "temp";
    const fs::path target = dir / "target";
    writeBytes(root / "a.txt", 5);
    writeBytes(root / "ro.txt", 7);
    SetFileAttributesW((root / "ro.txt").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    writeBytes(root / "sub" / "b.txt", 3);
    fs::create_directories(root / "sub" / "empty");
    writeBytes(root / "locked.txt", 11);
    writeBytes(target / "keep.txt", 13);
    std::string noLink = makeDirectoryLink(root / "link", target);
    LinkRemover removeLink{root / "link"};

    // 5 + 7 + 3 + 11 = 26: the 13 bytes reached through the link are not counted.
    EXPECT_EQ(folderSizeBytes(root.wstring()), 5u + 7 + 3 + 11);

    // Opened with no sharing, so deleting locked.txt fails while this handle is open.
    HANDLE locked = CreateFileW((root / "locked.txt").wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    // Everything but the locked file goes, 15 bytes, and the read-only file is deleted despite its
    // flag.
    EXPECT_EQ(deleteFolderContents(root.wstring()), 5u + 7 + 3);
    CloseHandle(locked);

    EXPECT_TRUE(fs::exists(root));
    EXPECT_TRUE(fs::exists(root / "locked.txt"));  // in use: skipped, 0 bytes
    EXPECT_FALSE(fs::exists(root / "ro.txt"));
    // sub goes together with its empty subfolder.
    EXPECT_FALSE(fs::exists(root / "sub"));
    EXPECT_EQ(test::readFileText(target / "keep.txt").size(), 13u);
    // The link checks come last, so a system that cannot make links still runs everything above.
    if (!noLink.empty()) GTEST_SKIP() << "link part not run: " << noLink;
    EXPECT_TRUE(isReparse(root / "link"));  // left where it is
}

// Wine lists a link to a file as a plain file, and its DeleteFileW deletes
// what the link points to: each file goes only as the file that was listed.
TEST(FolderOps, FileLinksAreNeverDeletedThroughToTheirTargets) {
    test::TempDir dir;
    test::TempDir elsewhere;
    const fs::path root = dir / "cache";
    writeBytes(root / "plain.bin", 5);
    writeBytes(root / "sub" / "plain.bin", 6);
    writeBytes(elsewhere / "system.dll", 7);
    writeBytes(elsewhere / "thumbcache_target.db", 9);
    // Each link is made only if the one before succeeded, so why names the first failure; the
    // removers are declared either way.
    std::string why = makeFileLink(root / "link.bin", elsewhere / "system.dll");
    LinkRemover a{root / "link.bin"};
    if (why.empty()) why = makeFileLink(root / "sub" / "deep.bin", elsewhere / "system.dll");
    LinkRemover b{root / "sub" / "deep.bin"};
    if (why.empty()) why = makeFileLink(root / "thumbcache_link.db", elsewhere / "thumbcache_target.db");
    LinkRemover c{root / "thumbcache_link.db"};
    if (!why.empty()) GTEST_SKIP() << "no file links here: " << why;

    // The only match of the pattern is a link, so nothing is deleted and 0 is returned.
    EXPECT_EQ(deleteFilesByPattern(root.wstring(), L"thumbcache_*.db"), 0u);
    // Only the two plain files count, 5 + 6; both links are skipped and their targets keep their
    // sizes.
    EXPECT_EQ(deleteFolderContents(root.wstring()), 5u + 6);
    EXPECT_EQ(test::readFileText(elsewhere / "system.dll").size(), 7u);
    EXPECT_EQ(test::readFileText(elsewhere / "thumbcache_target.db").size(), 9u);
    EXPECT_FALSE(fs::exists(root / "plain.bin"));
    EXPECT_FALSE(fs::exists(root / "sub" / "plain.bin"));
}

TEST(FolderOps, PatternDeletionKeepsReadOnlyMatches) {
    test::TempDir dir;
    writeBytes(dir / "thumbcache_1.db", 4);
    writeBytes(dir / "thumbcache_ro.db", 6);
    writeBytes(dir / "other.db", 8);
    SetFileAttributesW((dir / "thumbcache_ro.db").wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    // Only thumbcache_1.db's 4 bytes go. The read-only match stays, unlike in
    // deleteFolderContents, and other.db does not match.
    EXPECT_EQ(deleteFilesByPattern(dir.path().wstring(), L"thumbcache_*.db"), 4u);
    EXPECT_TRUE(fs::exists(dir / "thumbcache_ro.db"));
    EXPECT_TRUE(fs::exists(dir / "other.db"));
    SetFileAttributesW((dir / "thumbcache_ro.db").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FolderOps, OldDownloadsOnARealFolder) {
    test::TempDir dir;
    writeBytes(dir / "old.zip", 21);
    writeBytes(dir / "recent.zip", 22);
    writeBytes(dir / "sub" / "ancient.zip", 23);
    // 86400 × 10000000 ticks is one day, so old.zip is a day past the cutoff and recent.zip a day
    // short of it. ancient.zip sits in sub, and subfolders are not selected.
    setAge(dir / "old.zip", kOldDownloadTicks + 86400ull * 10000000);
    setAge(dir / "recent.zip", kOldDownloadTicks - 86400ull * 10000000);
    setAge(dir / "sub" / "ancient.zip", 10 * kOldDownloadTicks);
    OldDownloads old = selectOldDownloads(dir.path().wstring(), fileTimeNow(), realFolderLister());
    ASSERT_EQ(old.paths.size(), 1u);
    EXPECT_EQ(fs::path(old.paths[0]).filename(), "old.zip");
    EXPECT_EQ(old.totalBytes, 21u);
}

// A link in Downloads that reads as old (Wine lists a Linux link with its
// target's times) goes to the bin as itself or stays; the file it leads to in
// Documents is never touched.
TEST(CleanupCommands, AnOldLinkInDownloadsLeavesItsTargetWhole) {
    const fs::path downloads = knownFolderPath(FOLDERID_Downloads);
    const fs::path documents = knownFolderPath(FOLDERID_Documents);
    ASSERT_FALSE(downloads.empty() || documents.empty());
    // The process id tags the file names, so runs side by side do not collide in the shared known
    // folders.
    const std::string tag = std::to_string(GetCurrentProcessId());
    const fs::path target = documents / ("thesis-" + tag + ".docx");
    const fs::path link = downloads / ("thesis-" + tag + ".docx");
    writeBytes(target, 4096);
    // Declared before the link's remover, so at the end the link is removed first and the target
    // after it.
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } removeTarget{target};
    fs::create_directories(downloads);
    std::string why = makeFileLink(link, target);
    LinkRemover removeLink{link};
    if (!why.empty()) GTEST_SKIP() << "no file links here: " << why;
    // Both the target and the link are backdated, so the link reads as old whichever times are
    // reported for it.
    setAge(target, 10 * kOldDownloadTicks);
    setAge(link, 10 * kOldDownloadTicks);
    OldDownloads old = listOldDownloads();
    bool listed = false;
    for (const auto& path : old.paths) listed = listed || fs::path(path).filename() == link.filename();
    // Without this the check below would pass trivially, because the link would never have been a
    // candidate.
    ASSERT_TRUE(listed) << "the planted link does not read as an old download";

    cleanupRun("down");
    ASSERT_TRUE(fs::exists(target)) << "the link's target in Documents was deleted";
    EXPECT_EQ(fs::file_size(target), 4096u);
}

// A folder removed with all it holds when the scope ends.
struct RemoveAfter {
    fs::path path;
    ~RemoveAfter() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Cleans the prefix's own temporary folders: only inside the test prefix.
bool inTestPrefix() { return std::getenv("TAMSEL_FIXTURE_DRIVE") != nullptr; }

TEST(CleanupCommands, TempRootThatIsADriveRootIsRefused) {
    if (!inTestPrefix()) GTEST_SKIP() << "cleans system temp folders: runs only in the test prefix";
    const std::string drive = std::getenv("TAMSEL_FIXTURE_DRIVE");
    // The fixture drive's root, made both TMP and TEMP below.
    const fs::path root = fs::path(drive + "\\");
    writeBytes(root / "precious.txt", 9);
    writeBytes(root / "folder" / "also.txt", 9);
    {
        // The overrides are scoped, so the environment is restored before the planted files are
        // removed below.
        EnvOverride tmp(L"TMP", root.wstring());
        EnvOverride temp(L"TEMP", root.wstring());
        EXPECT_EQ(sizeOfRoots({root.wstring()}), 0u);  // refused, so not even sized
        std::string id = "temp";
        cleanupRun(id);
    }
    EXPECT_TRUE(fs::exists(root / "precious.txt"));
    EXPECT_TRUE(fs::exists(root / "folder" / "also.txt"));
    // Removing the planted files keeps the fixture drive's root empty, which the deep scan test
    // requires.
    fs::remove_all(root / "folder");
    fs::remove(root / "precious.txt");
}

TEST(CleanupCommands, TempCategoryEmptiesTheTempFolder) {
    if (!inTestPrefix()) GTEST_SKIP() << "cleans system temp folders: runs only in the test prefix";
    test::TempDir dir;
    const fs::path tmp = dir / "tmp";
    writeBytes(tmp / "x.tmp", 100);
    writeBytes(tmp / "deep" / "y.tmp", 50);
    // Only TMP is redirected, with a trailing backslash. The category's other roots may hold files
    // too, so sizes are checked as at least 150 = 100 + 50.
    EnvOverride a(L"TMP", tmp.wstring() + L"\\");
    std::string id = "temp";
    auto size = nlohmann::json::parse(cleanupSize(id));
    EXPECT_GE(size["bytes"].get<std::uint64_t>(), 150u);
    // Surrounding spaces are trimmed and the unknown id "nothing" is ignored.
    std::string ids = " temp , nothing ,";
    auto freed = nlohmann::json::parse(cleanupRun(ids));
    EXPECT_GE(freed["freedBytes"].get<std::uint64_t>(), 150u);
    // The folder survives and only its contents go.
    EXPECT_TRUE(fs::exists(tmp));
    EXPECT_TRUE(fs::is_empty(tmp));
    std::string none = ",,,";
    // No ids still gives both counters, each 0.
    EXPECT_EQ(cleanupRun(none), "{\"freedBytes\":0,\"movedBytes\":0}");
    std::string unknown = "storage_sense";
    EXPECT_EQ(cleanupSize(unknown), "{\"bytes\":0}");
}

// Old downloads go to the Recycle Bin, so their bytes are told apart from the
// bytes deleted for good in the same call.
TEST(CleanupCommands, OldDownloadsAreMovedNotFreed) {
    if (!inTestPrefix()) GTEST_SKIP() << "writes into the user's Downloads: runs only in the test prefix";
    const std::wstring downloads = knownFolderPath(FOLDERID_Downloads);
    ASSERT_FALSE(downloads.empty());
    const fs::path old = fs::path(downloads) / "tamsel-old-download.bin";
    writeBytes(old, 4096);
    {
        // The handle closes at the end of this block, before the cleanup tries to move the file.
        UniqueHandle file(CreateFileW(old.wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(static_cast<bool>(file));
        ULARGE_INTEGER when;
        // 864000000000 ticks is one day, so the file is 100 days old, past the old-download
        // cutoff.
        when.QuadPart = fileTimeNow() - 100ull * 864000000000ull;  // 100 days ago
        FILETIME ft{when.LowPart, when.HighPart};
        ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &ft));
    }
    auto reply = nlohmann::json::parse(cleanupRun("down"));
    // A file still present means the bin would not take it here, so the test skips instead of
    // failing.
    if (fs::exists(old)) {
        fs::remove(old);
        GTEST_SKIP() << "this system's Recycle Bin does not take files from the Downloads folder";
    }
    EXPECT_GE(reply["movedBytes"].get<std::uint64_t>(), 4096u);
    EXPECT_EQ(reply["freedBytes"], 0) << "the file moved to the bin was counted as freed";
}

// A file sent to the bin is named by the bin's size reply, and the bin is
// emptied only while it holds what a reply listed: a clean asked with the
// token of an earlier look leaves it as it is.
TEST(CleanupCommands, TheBinIsEmptiedOnlyWhileItHoldsWhatWasListed) {
    if (!inTestPrefix()) GTEST_SKIP() << "empties the Recycle Bin: runs only in the test prefix";
    test::TempDir dir;
    writeBytes(dir / "first-tamsel.txt", 100);
    writeBytes(dir / "second-tamsel.iso", 7000);
    // The bin must take the first file whole, or the rest cannot be checked here.
    if (deepDelete((dir / "first-tamsel.txt").string(), true) != "{\"count\":1,\"freedBytes\":100}")
        GTEST_SKIP() << "this system's Recycle Bin does not take files from " << dir.path().string();
    const nlohmann::json before = nlohmann::json::parse(cleanupSize("bin"));
    // The token a confirmation would have shown along with the list.
    const std::string shown = before["token"].get<std::string>();
    auto names = [](const nlohmann::json& reply, const std::string& name) {
        for (const auto& item : reply["items"])
            if (item["name"] == name) return true;
        return false;
    };
    EXPECT_TRUE(names(before, "first-tamsel.txt")) << before.dump();
    EXPECT_GE(before["count"].get<std::uint64_t>(), 1u);

    // Another screen sends a file to the bin after the list was shown.
    ASSERT_EQ(deepDelete((dir / "second-tamsel.iso").string(), true), "{\"count\":1,\"freedBytes\":7000}");
    const nlohmann::json now = nlohmann::json::parse(cleanupSize("bin"));
    EXPECT_NE(now["token"], shown);
    EXPECT_TRUE(names(now, "second-tamsel.iso")) << now.dump();
    // The bin's token is stale, so nothing is freed and the bin is reported as changed; deepClean
    // treats the same stale token alike.
    EXPECT_EQ(cleanupRun("temp-none,bin:" + shown), "{\"freedBytes\":0,\"movedBytes\":0,\"changed\":[\"bin\"]}");
    EXPECT_EQ(nlohmann::json::parse(deepClean("bin:" + shown))["changed"], nlohmann::json::array({"bin"}));
    // An unchanged token shows that the bin still holds what it held.
    EXPECT_EQ(nlohmann::json::parse(cleanupSize("bin"))["token"], now["token"]) << "the bin was emptied all the same";

    // Asked with the token of what it holds, it goes.
    const nlohmann::json done = nlohmann::json::parse(cleanupRun("bin:" + now["token"].get<std::string>()));
    // With the current token there is no changed list, and the bin ends empty.
    EXPECT_FALSE(done.contains("changed")) << done.dump();
    EXPECT_EQ(nlohmann::json::parse(cleanupSize("bin"))["count"], 0);
}

// A cache folder that is a link into the user's Pictures is emptied where it
// leads: it is neither sized nor emptied. One moved to another place keeps
// working.
TEST(CleanupCommands, ACacheFolderLinkedIntoTheUsersFoldersIsLeftAlone) {
    if (!inTestPrefix()) GTEST_SKIP() << "writes into the user's Pictures: runs only in the test prefix";
    const std::wstring picturesRoot = knownFolderPath(FOLDERID_Pictures);
    ASSERT_FALSE(picturesRoot.empty());
    // Tagged with the process id, and removed with all it holds at the end of the test.
    RemoveAfter pictures{fs::path(picturesRoot) / ("tamsel-test-" + std::to_string(GetCurrentProcessId()))};
    writeBytes(pictures.path / "photo.jpg", 12345);
    writeBytes(pictures.path / "album" / "b.jpg", 10);
    test::TempDir dir;
    writeBytes(dir / "other-drive" / "shader.bin", 3);
    std::string why = makeDirectoryLink(dir / "DxCache", pictures.path);
    LinkRemover linked{dir / "DxCache"};
    // GLCache points at a folder beside it under the temporary folder, not into the user's
    // folders.
    if (why.empty()) why = makeDirectoryLink(dir / "GLCache", dir / "other-drive");
    LinkRemover moved{dir / "GLCache"};
    if (!why.empty()) GTEST_SKIP() << "no folder links here: " << why;

    // The link into Pictures gives 0 both when sized and when cleaned, and the 12345-byte photo
    // and the album stay.
    EXPECT_EQ(sizeOfRoots({(dir / "DxCache").wstring()}), 0u);
    EXPECT_EQ(cleanRoots({(dir / "DxCache").wstring()}), 0u);
    EXPECT_EQ(test::readFileText(pictures.path / "photo.jpg").size(), 12345u);
    EXPECT_TRUE(fs::exists(pictures.path / "album" / "b.jpg"));
    // The other link is sized and cleaned through, and its 3-byte file is counted.
    EXPECT_EQ(sizeOfRoots({(dir / "GLCache").wstring()}), 3u);
    EXPECT_EQ(cleanRoots({(dir / "GLCache").wstring()}), 3u);
}

TEST(DeleteGuardWin, CanonicalFormsAndProtectedPlaces) {
    test::TempDir dir;
    writeBytes(dir / "a file.txt", 1);
    // The short (8.3) name of a protected folder resolves to its long form.
    wchar_t shortPf[MAX_PATH] = {};
    ProtectedPlaces places = currentProtectedPlaces();
    ASSERT_FALSE(places.trees.empty());
    const std::wstring pf = places.trees[2];  // Program Files
    ASSERT_FALSE(pf.empty());
    fs::path inPf;
    // Finds any regular file under Program Files; folders that deny access are skipped instead of
    // ending the walk.
    for (const auto& entry : fs::recursive_directory_iterator(pf, fs::directory_options::skip_permission_denied)) {
        if (entry.is_regular_file()) {
            inPf = entry.path();
            break;
        }
    }
    ASSERT_FALSE(inPf.empty()) << "no file under Program Files";
    EXPECT_FALSE(isDeletablePath(inPf.wstring()));
    // The short form is tried only when one exists, fits the buffer and differs from the long
    // path.
    DWORD n = GetShortPathNameW(inPf.wstring().c_str(), shortPf, MAX_PATH);
    if (n > 0 && n < MAX_PATH && std::wstring(shortPf) != inPf.wstring()) {
        CheckedPath viaShort = guardFileForDeletion(shortPf);
        EXPECT_EQ(viaShort.refusal, PathRefusal::protectedPlace) << wideToUtf8(shortPf);
    }
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(guardFileForDeletion(std::wstring(system) + L"\\kernel32.dll").refusal, PathRefusal::protectedPlace);
    EXPECT_EQ(guardFileForDeletion(L"\\\\?\\" + std::wstring(system) + L"\\kernel32.dll").refusal,
              PathRefusal::deviceForm);
    EXPECT_EQ(guardFolderToEmpty(L"C:\\").refusal, PathRefusal::driveRoot);
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_EQ(guardFolderToEmpty(windows).refusal, PathRefusal::protectedPlace);
    // The Windows folder itself is protected, but its Temp subfolder may be emptied.
    EXPECT_TRUE(guardFolderToEmpty(std::wstring(windows) + L"\\Temp").ok());

    // The "." segment and the wrong case both resolve, and the checked path names the file as it
    // is on disk, "a file.txt".
    CheckedPath ok = guardFileForDeletion(dir.path().wstring() + L"\\.\\A FILE.TXT");
    ASSERT_TRUE(ok.ok()) << static_cast<int>(ok.refusal);
    EXPECT_EQ(fs::path(ok.path).filename(), "a file.txt");
    EXPECT_EQ(guardFileForDeletion(dir.path().wstring() + L"\\missing.txt").refusal, PathRefusal::unresolved);
}

TEST(DeepDelete, PermanentDeletionAcceptsOnlyFiles) {
    test::TempDir dir;
    writeBytes(dir / "one.bin", 10);
    writeBytes(dir / "two.bin", 20);
    fs::create_directories(dir / "folder");
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    // One line each for a CRLF ending, a trailing space, a folder, a missing file, a system file,
    // the drive root and a wildcard. Only one.bin and two.bin are deleted, 10 + 20 bytes.
    std::string lines = (dir / "one.bin").string() + "\r\n" + (dir / "two.bin").string() + " \n" +
                        (dir / "folder").string() + "\n" + (dir / "missing.bin").string() + "\n" +
                        wideToUtf8(system) + "\\kernel32.dll\nC:\\\n" + (dir / "*.bin").string() + "\n";
    EXPECT_EQ(deepDelete(lines, false), "{\"count\":2,\"freedBytes\":30}");
    EXPECT_FALSE(fs::exists(dir / "one.bin"));
    EXPECT_FALSE(fs::exists(dir / "two.bin"));
    EXPECT_TRUE(fs::exists(dir / "folder"));
    wchar_t check[MAX_PATH];
    // kernel32.dll is still there after its line was refused.
    EXPECT_NE(GetFileAttributesW((std::wstring(system) + L"\\kernel32.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    (void)check;

    // A drive root and a UNC share are both refused.
    std::string refused = "C:\\\n\\\\server\\share\n";
    EXPECT_EQ(deepDelete(refused, false), "{\"count\":0,\"freedBytes\":0}");
    EXPECT_EQ(deepDelete("", true), "{\"count\":0,\"freedBytes\":0}");
}

TEST(DeepDelete, RecycleBinDeletionGoesToTheBin) {
    test::TempDir dir;
    writeBytes(dir / "bin-me.txt", 64);
    std::string line = (dir / "bin-me.txt").string();
    std::string reply = deepDelete(line, true);
    // A zero reply with the file still present means the bin refused it, so the test skips.
    if (reply == "{\"count\":0,\"freedBytes\":0}" && fs::exists(dir / "bin-me.txt"))
        GTEST_SKIP() << "this system's Recycle Bin does not take files from " << dir.path().string();
    EXPECT_EQ(reply, "{\"count\":1,\"freedBytes\":64}");
    EXPECT_FALSE(fs::exists(dir / "bin-me.txt"));
}

// The deep scan's file delete: each file is read when the confirmation
// opens, shown as it is then, and deleted only while it is still that file.
TEST(DeepDelete, AFileGoesOnlyAsTheConfirmationShowedIt) {
    test::TempDir dir;
    // Builds one path per line and parses deleteLook's reply, which has one row per path in input
    // order.
    auto look = [](const std::vector<fs::path>& paths) {
        std::string lines;
        for (const auto& p : paths) lines += p.string() + "\n";
        return nlohmann::json::parse(deleteLook(lines));
    };
    auto stampOf = [](const nlohmann::json& row) { return row.at("stamp").get<std::string>(); };
    // What the scan listed, 10 bytes each; by the confirmation the first has grown.
    const std::vector<std::string> names = {"grown.iso", "rewritten.iso", "replaced.iso", "gone.iso", "kept.iso"};
    for (const auto& name : names) writeBytes(dir / name, 10);
    // grown.iso is rewritten to 700 bytes after the scan's 10, and the look must report the
    // current size.
    writeBytes(dir / "grown.iso", 700);
    std::vector<fs::path> paths;
    for (const auto& name : names) paths.push_back(dir / name);
    nlohmann::json shown = look(paths);
    ASSERT_EQ(shown.size(), names.size());
    EXPECT_EQ(shown[0]["bytes"], 700) << "the size now, not the scan's";
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(shown[i]["exists"], true) << names[i];
        EXPECT_EQ(shown[i]["dir"], false) << names[i];
        EXPECT_EQ(shown[i]["path"], paths[i].string());
    }

    // Between the confirmation and the delete.
    writeBytes(dir / "grown.iso", 900);
    // rewritten.iso keeps its 10-byte size but gets new content and a write time two days back.
    test::writeFileText(dir / "rewritten.iso", std::string(10, 'y'));
    setAge(dir / "rewritten.iso", 2 * kTicksPerDay);
    // Another file of the same size and date put in its place.
    writeBytes(dir / "other.iso", 10);
    // replaced.iso is swapped for another 10-byte file, so the stamp must tell files apart by more
    // than their size.
    ASSERT_TRUE(MoveFileExW((dir / "other.iso").wstring().c_str(), (dir / "replaced.iso").wstring().c_str(),
                            MOVEFILE_REPLACE_EXISTING));
    fs::remove(dir / "gone.iso");

    std::string lines;
    // Each line carries the path, a tab and the stamp from the look.
    for (std::size_t i = 0; i < names.size(); ++i) lines += paths[i].string() + "\t" + stampOf(shown[i]) + "\n";
    nlohmann::json reply = nlohmann::json::parse(deepDelete(lines, false));
    // Only kept.iso, unchanged since the look, is deleted: 1 file, 10 bytes. The other four are
    // listed as changed in input order and left as they are.
    EXPECT_EQ(reply["count"], 1);
    EXPECT_EQ(reply["freedBytes"], 10);
    EXPECT_EQ(reply["changed"], nlohmann::json({paths[0].string(), paths[1].string(), paths[2].string(), paths[3].string()}));
    EXPECT_FALSE(fs::exists(dir / "kept.iso"));
    for (const char* name : {"grown.iso", "rewritten.iso", "replaced.iso"}) EXPECT_TRUE(fs::exists(dir / name)) << name;

    // A garbled stamp never matches.
    EXPECT_EQ(deepDelete((dir / "replaced.iso").string() + "\tzz\n", false),
              "{\"count\":0,\"freedBytes\":0,\"changed\":[" + nlohmann::json((dir / "replaced.iso").string()).dump() + "]}");
    EXPECT_TRUE(fs::exists(dir / "replaced.iso"));
    // Read again, it goes.
    EXPECT_EQ(deepDelete((dir / "replaced.iso").string() + "\t" + stampOf(look({dir / "replaced.iso"})[0]), false),
              "{\"count\":1,\"freedBytes\":10}");
    EXPECT_FALSE(fs::exists(dir / "replaced.iso"));
}

// Rows the deletion guard refuses are flagged, so the page offers no delete.
TEST(DiskExplorer, FlagsTheRowsTheGuardRefuses) {
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::string windowsDir = wideToUtf8(windows);
    // The first three characters of the Windows folder, its drive root such as "C:\".
    const std::string drive = windowsDir.substr(0, 3);
    auto root = nlohmann::json::parse(diskList(drive));
    bool sawWindows = false;
    // Paths are compared ignoring ASCII case, so a case difference between the listing and
    // GetWindowsDirectoryW does not hide the match.
    for (const auto& item : root["items"])
        if (lowerAscii(item["path"].get<std::string>()) == lowerAscii(windowsDir)) {
            sawWindows = true;
            EXPECT_EQ(item["protected"], true);
        }
    EXPECT_TRUE(sawWindows) << root.dump();
    auto system = nlohmann::json::parse(diskList(windowsDir));
    for (const auto& item : system["items"]) {
        if (lowerAscii(item["name"].get<std::string>()) == "system32") {
            EXPECT_EQ(item["protected"], true);
        }
    }

    test::TempDir dir;
    writeBytes(dir / "mine.txt", 3);
    // A file in a temporary folder is not flagged.
    auto own = nlohmann::json::parse(diskList(dir.path().string()));
    ASSERT_EQ(own["items"].size(), 1u);
    EXPECT_EQ(own["items"][0]["protected"], false);
}

TEST(DiskExplorer, ListsWithoutSizingAndKeepsSeparators) {
    test::TempDir dir;
    writeBytes(dir / "f.txt", 17);
    writeBytes(dir / "sub" / "g.txt", 5);
    test::TempDir elsewhere;
    writeBytes(elsewhere / "big.bin", 1000);
    std::string noLink = makeDirectoryLink(dir / "link", elsewhere.path());
    LinkRemover removeLink{dir / "link"};
    std::string folder = dir.path().string();
    auto plain = nlohmann::json::parse(diskList(folder));
    std::string slashed = folder + "\\";
    auto withSlash = nlohmann::json::parse(diskList(slashed));
    // A trailing backslash changes neither the items nor their paths, and the reply echoes the
    // path as given.
    EXPECT_EQ(plain["items"], withSlash["items"]);
    EXPECT_EQ(withSlash["path"], slashed);
    bool sawSub = false, sawLink = false;
    for (const auto& item : plain["items"]) {
        if (item["name"] == "f.txt") {
            EXPECT_EQ(item["bytes"], 17);
            EXPECT_EQ(item["path"], folder + "\\f.txt");
        }
        if (item["name"] == "sub") {
            sawSub = true;
            // Folders are listed with 0 bytes, since listing does not size them.
            EXPECT_EQ(item["bytes"], 0);
            EXPECT_EQ(item["dir"], true);
        }
        if (item["name"] == "link") {
            sawLink = true;
            EXPECT_EQ(item["dir"], true);
            EXPECT_EQ(item["reparse"], true);
        }
    }
    EXPECT_TRUE(sawSub);
    // 17 + 5 = 22; the 1000 bytes behind the link are left out.
    EXPECT_EQ(dirSize(folder), "{\"bytes\":22}");  // the link is not followed
    std::string empty;
    EXPECT_EQ(dirSize(empty), "{\"bytes\":0}");
    std::string missing = folder + "\\nope";
    // A missing folder gives an empty item list with the path echoed.
    EXPECT_EQ(diskList(missing), "{\"items\":[],\"path\":" + nlohmann::json(missing).dump() + "}");
    auto forward = folder;
    for (auto& c : forward)
        if (c == '\\') c = '/';
    forward += "/";
    auto fwd = nlohmann::json::parse(diskList(forward));
    ASSERT_FALSE(fwd["items"].empty());
    // rfind(forward, 0) == 0 checks that the item path starts with the forward-slash folder as
    // given, so that form's separators are kept.
    EXPECT_EQ(fwd["items"][0]["path"].get<std::string>().rfind(forward, 0), 0u);
    if (!noLink.empty()) GTEST_SKIP() << "link part not run: " << noLink;
    EXPECT_TRUE(sawLink);
}

// Whatever reads a folder for the page reads drive-letter paths only:
// \\?\unix\... reaches the Linux files past the removed z: drive, a share
// makes the system connect with the user's credentials.
TEST(DiskExplorer, OnlyDriveLetterPathsAreRead) {
    test::TempDir dir;
    writeBytes(dir / "f.txt", 17);
    const std::string plain = dir.path().string();
    std::vector<std::string> forms = {"\\\\?\\" + plain, "\\\\.\\" + plain, "\\??\\" + plain, plain + "\\CON",
                                      "\\\\127.0.0.1\\c$"};
    std::string unix = test::unixPathOf(dir.path());
    if (!unix.empty()) {
        for (char& ch : unix)
            if (ch == '/') ch = '\\';
        forms.push_back("\\\\?\\unix" + unix);
    }
    for (const std::string& form : forms) {
        // Each form gives an empty list and 0 bytes, with the path echoed.
        EXPECT_EQ(diskList(form), R"({"items":[],"path":)" + nlohmann::json(form).dump() + "}") << form;
        EXPECT_EQ(dirSize(form), R"({"bytes":0})") << form;
    }
    for (const std::string& form : {forms[0], forms.back()}) {
        auto scan = nlohmann::json::parse(deepScan(form));
        EXPECT_EQ(scan["totalBytes"], 0) << form;
        EXPECT_TRUE(scan["large"].empty() && scan["old"].empty()) << form;
    }
    // The plain drive-letter path still reads normally.
    EXPECT_EQ(dirSize(plain), R"({"bytes":17})");
    EXPECT_EQ(nlohmann::json::parse(diskList(plain))["items"].size(), 1u);
}

TEST(DeepScanWin, MissingDriveAndAFixtureDrive) {
    std::string q = "Q:";
    // A drive that does not exist gives zero bytes, a health score of 100, the drive as asked and
    // all 10 categories.
    auto missing = nlohmann::json::parse(deepScan(q));
    EXPECT_EQ(missing["totalBytes"], 0);
    EXPECT_EQ(missing["healthScore"], 100);
    EXPECT_EQ(missing["drive"], "Q:");
    EXPECT_EQ(missing["categories"].size(), 10u);

    const char* drive = std::getenv("TAMSEL_FIXTURE_DRIVE");
    if (!drive) GTEST_SKIP() << "no fixture drive";
    // The scan covers the whole drive: anything else on it would count too.
    // Each test program has a fixture drive of its own (scripts/own-prefix.sh).
    const fs::path driveRoot = fs::path(std::string(drive) + "\\");
    std::string others;
    WIN32_FIND_DATAW found;
    // Lists the fixture drive's root. An empty root makes FindFirstFileW fail with
    // ERROR_FILE_NOT_FOUND, and any other failure stops the test.
    HANDLE listing = FindFirstFileW((driveRoot.wstring() + L"*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << driveRoot;  // an empty root
    } else {
        do {
            if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
                others += wideToUtf8(found.cFileName) + " ";
        } while (FindNextFileW(listing, &found));
        FindClose(listing);
    }
    // Any other entry on the drive would enter the scan's totals.
    ASSERT_TRUE(others.empty()) << "the fixture drive is not this test's alone: " << others;
    const fs::path root = driveRoot / "deepscan";
    RemoveAfter removeAfter{root};
    fs::create_directories(root);
    {
        // The file is made exactly kLargeFileBytes long by moving the file pointer and setting the
        // end of file, with no data written.
        HANDLE h = CreateFileW((root / "big.vhd").wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        size.QuadPart = static_cast<LONGLONG>(kLargeFileBytes);
        SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
        SetEndOfFile(h);
        CloseHandle(h);
    }
    writeBytes(root / "small.txt", 10);
    std::string d = drive;
    auto scan = nlohmann::json::parse(deepScan(d));
    EXPECT_EQ(scan["drive"], d);
    ASSERT_EQ(scan["large"].size(), 1u) << scan["large"].dump();
    // The extension is reported without its dot.
    EXPECT_EQ(scan["large"][0]["ext"], "vhd");
    EXPECT_EQ(scan["large"][0]["bytes"], kLargeFileBytes);
    // Checked as at least: the review bytes include the large file.
    EXPECT_GE(scan["reviewBytes"].get<std::uint64_t>(), kLargeFileBytes);
}

TEST(DeepClean, OnlyDeepCategoryIds) {
    std::string none;
    // An empty id list frees nothing.
    EXPECT_EQ(deepClean(none), "{\"freedBytes\":0}");
    // Ids outside the deep categories, "down" among them, free nothing.
    std::string ignored = "sys, docs ,down";
    EXPECT_EQ(deepClean(ignored), "{\"freedBytes\":0}");
}

}  // namespace
}  // namespace tamsel
