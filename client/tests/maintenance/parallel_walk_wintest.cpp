#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>

#include "base/case_fold.h"
#include "base/text.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/deep_scan.h"
#include "maintenance/parallel_walk.h"
#include "maintenance/walk_win.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"

namespace fs = std::filesystem;

namespace tamsel {
namespace {

constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

// Writes size bytes' worth of file; large sizes stay sparse on the disk.
void makeFile(const std::wstring& path, std::uint64_t size, std::uint64_t ageTicks = 0) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << wideTextToUtf8(path);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    if (ageTicks) {
        std::uint64_t when = fileTimeNow() - ageTicks;
        FILETIME ft{static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
        SetFileTime(h, nullptr, nullptr, &ft);
    }
    CloseHandle(h);
}

void makeFolder(const std::wstring& path) {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << wideTextToUtf8(path);
}

// Holds the folder open with no sharing, so no one else can open it to list
// it while the scope lasts.
struct HeldExclusively {
    HANDLE handle;
    explicit HeldExclusively(const std::wstring& path)
        : handle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr)) {}
    ~HeldExclusively() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    HeldExclusively(const HeldExclusively&) = delete;
    HeldExclusively& operator=(const HeldExclusively&) = delete;
};

// On the real file system, with a link to a full folder, a chain of folders
// past MAX_PATH (reached through the "\\?\" form of the root), large and old
// files, and a folder that cannot be opened (held without sharing): the parallel walks give what the
// serial ones give, and what is on the disk.
TEST(ParallelWalkOnDisk, SameResultsAsTheSerialWalks) {
    test::TempDir dir;
    const std::wstring root = L"\\\\?\\" + (dir / "tree").wstring();
    makeFolder(root);
    std::uint64_t expected = 0;
    for (int i = 0; i < 24; ++i) {
        const std::wstring sub = joinPath(root, L"s" + std::to_wstring(i));
        makeFolder(sub);
        for (int j = 0; j < i % 5; ++j) {
            const std::wstring inner = joinPath(sub, L"i" + std::to_wstring(j));
            makeFolder(inner);
            for (int k = 0; k < 6; ++k) {
                makeFile(joinPath(inner, L"f" + std::to_wstring(k)), 100u * i + k);
                expected += 100u * i + k;
            }
        }
        makeFile(joinPath(sub, L"top.bin"), i);
        expected += i;
    }
    const std::uint64_t large = kLargeFileBytes + 3, old = kOldFileBytes + 5;
    makeFile(joinPath(root, L"s3\\large.bin"), large);
    makeFile(joinPath(root, L"s7\\i1\\old.bin"), old, 400 * kTicksPerDay);
    expected += large + old;

    std::wstring deep = root;
    for (int i = 0; i < 7; ++i) {
        deep = joinPath(deep, std::wstring(48, static_cast<wchar_t>(L'a' + i)));
        makeFolder(deep);
    }
    ASSERT_GT(deep.size(), 300u);
    makeFile(joinPath(deep, L"far.bin"), large + 1);
    expected += large + 1;

    const fs::path target = dir / "target";
    fs::create_directories(target);
    makeFile((target / "behind.bin").wstring(), 777777);
    std::string noLink = test::makeDirectoryLink(fs::path(dir / "tree") / "s5" / "link", target);
    test::LinkRemover removeLink{fs::path(dir / "tree") / "s5" / "link"};

    const std::wstring locked = joinPath(root, L"s11\\locked");
    makeFolder(locked);
    makeFile(joinPath(locked, L"hidden.bin"), 999);
    HeldExclusively hold(locked);
    const bool unlistable = !listRealFolder(locked, L"*", [](const DirEntry&) { return true; });
    if (!unlistable) expected += 999;

    const ListFolder& list = realFolderLister();
    const ListAndHold& holding = realFolderHoldingLister();
    const std::uint64_t serial = treeSizeBytes(root, list);
    EXPECT_EQ(serial, expected);
    EXPECT_EQ(folderSizeBytes(root), serial);
    for (unsigned threads : {2u, 8u}) EXPECT_EQ(parallelTreeSizeBytes(root, holding, threads), serial);
    // Without the "\\?\" form the long chain may be out of reach: still the
    // serial walk's answer.
    const std::wstring plain = (dir / "tree").wstring();
    EXPECT_EQ(folderSizeBytes(plain), treeSizeBytes(plain, list));

    for (std::int64_t start : {std::int64_t{7}, std::int64_t{60}, std::int64_t{250}, kUnlimited}) {
        std::uint64_t serialFiles = 0, files = 0;
        std::int64_t serialBudget = start, budget = start;
        EXPECT_EQ(parallelBudgetedTreeSize(root, files, budget, holding),
                  budgetedTreeSize(root, serialFiles, serialBudget, list))
            << start;
        EXPECT_EQ(files, serialFiles) << start;
        EXPECT_EQ(budget, serialBudget) << start;

        LargeOldFiles a, b;
        std::int64_t budgetA = start, budgetB = start;
        const std::uint64_t now = fileTimeNow();
        const std::wstring skip = lowerName(joinPath(root, L"s1"));  // leaves out s1 and s1x
        scanLargeOldFiles(root, a, budgetA, now, skip, list);
        parallelScanLargeOldFiles(root, b, budgetB, now, skip, holding);
        EXPECT_EQ(budgetA, budgetB) << start;
        ASSERT_EQ(a.large.size(), b.large.size()) << start;
        ASSERT_EQ(a.old.size(), b.old.size()) << start;
        for (std::size_t i = 0; i < a.large.size(); ++i) EXPECT_EQ(a.large[i].path, b.large[i].path);
        for (std::size_t i = 0; i < a.old.size(); ++i) EXPECT_EQ(a.old[i].path, b.old[i].path);
        if (start == kUnlimited) {
            EXPECT_EQ(a.large.size(), 2u);  // s3's and the far one
            EXPECT_EQ(a.old.size(), 1u);
        }
    }
    if (!noLink.empty()) GTEST_SKIP() << "link part not run: " << noLink;
    if (!unlistable) GTEST_SKIP() << "a folder held without sharing could still be listed";
}

// Renaming a folder away is how an ancestor would be swapped for a link:
// while a recursive walk is below a folder, it cannot be renamed, in the
// serial walk and with the listing read ahead; once the walk is over it can.
TEST(ParallelWalkOnDisk, FoldersAboveTheWalkCannotBeRenamedMeanwhile) {
    test::TempDir dir;
    const std::wstring root = (dir / "tree").wstring();
    const std::wstring a = joinPath(root, L"a"), b = joinPath(a, L"b"), c = joinPath(b, L"c");
    for (const auto& folder : {root, a, b, c}) makeFolder(folder);
    for (int i = 0; i < 12; ++i) {
        const std::wstring side = joinPath(root, L"side" + std::to_wstring(i));
        makeFolder(side);
        makeFile(joinPath(side, L"f.bin"), 10);
    }
    makeFile(joinPath(c, L"deep.bin"), 5);
    const std::uint64_t expected = 12 * 10 + 5;

    // Tries to rename each of the folders away and back; names those it could.
    auto renamable = [](std::initializer_list<std::wstring> folders) {
        std::string moved;
        for (const auto& folder : folders) {
            const std::wstring aside = folder + L"-aside";
            if (MoveFileExW(folder.c_str(), aside.c_str(), 0)) {
                moved += wideTextToUtf8(folder) + " ";
                MoveFileExW(aside.c_str(), folder.c_str(), 0);
            }
        }
        return moved;
    };
    // Each walk lists through watch(its listing).
    using Watch = std::function<ListFolder(const ListFolder& listing)>;
    struct Walk {
        const char* name;
        std::function<std::uint64_t(const Watch& watch)> run;
    };
    const Walk walks[] = {
        {"serial", [&](const Watch& watch) { return treeSizeBytes(root, watch(realFolderLister())); }},
        {"read ahead",
         [&](const Watch& watch) {
             std::uint64_t total = 0;
             ReadAhead how;
             how.threads = 4;
             walkWithReadAhead(realFolderHoldingLister(), how,
                               [&](const ListFolder& lister) { total = treeSizeBytes(root, watch(lister)); });
             return total;
         }},
        {"read ahead, budgeted",
         [&](const Watch& watch) {
             std::uint64_t files = 0, total = 0;
             std::int64_t budget = kUnlimited;
             ReadAhead how;
             how.threads = 4;
             walkWithReadAhead(realFolderHoldingLister(), how, [&](const ListFolder& lister) {
                 total = budgetedTreeSize(root, files, budget, watch(lister));
             });
             return total;
         }},
    };
    for (const Walk& walk : walks) {
        std::string movedDuring;
        bool reached = false;
        const Watch watch = [&](const ListFolder& listing) -> ListFolder {
            return [&, listing](const std::wstring& f, std::wstring_view p, const EntryVisitor& v) {
                return listing(f, p, [&](const DirEntry& e) {
                    if (f == c && !reached) {
                        reached = true;
                        movedDuring = renamable({root, a, b, c});
                    }
                    return v(e);
                });
            };
        };
        EXPECT_EQ(walk.run(watch), expected) << walk.name;
        EXPECT_TRUE(reached) << walk.name;
        EXPECT_EQ(movedDuring, "") << walk.name;
        EXPECT_EQ(renamable({a, b}), wideTextToUtf8(a) + " " + wideTextToUtf8(b) + " ") << walk.name << ": still held";
    }
}

}  // namespace
}  // namespace tamsel
