#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/case_fold.h"
#include "base/text.h"
#include "maintenance/deep_scan.h"
#include "maintenance/fake_tree.h"
#include "maintenance/parallel_walk.h"

namespace tamsel {
namespace {

constexpr std::uint64_t kWalkNow = 133500000000000000ull;
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// A tree with what the walks must get right: links (to folders that could be
// listed, so entering one would show), folders that cannot be listed, a chain
// of folders past 260 characters, empty folders, many siblings, large and
// old files, and a folder the deep scan leaves out.
test::FakeTree fixtureTree() {
    test::FakeTree tree;
    std::uint32_t seed = 7;
    auto next = [&](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    const std::uint64_t old = kWalkNow - 400 * kTicksPerDay;
    std::function<void(const std::wstring&, int)> grow = [&](const std::wstring& folder, int depth) {
        const std::uint32_t files = next(12);
        for (std::uint32_t i = 0; i < files; ++i) {
            const std::uint32_t kind = next(10);
            const std::uint64_t size = kind == 0 ? kLargeFileBytes + next(1000) : kind == 1 ? kOldFileBytes + next(1000)
                                                                                        : next(5000);
            tree.addFile(folder, L"f" + std::to_wstring(i) + L".bin", size, kind == 1 ? old : kWalkNow);
        }
        if (depth == 0) return;
        const std::uint32_t subfolders = next(depth == 3 ? 9 : 5);
        for (std::uint32_t i = 0; i < subfolders; ++i) {
            const std::wstring name = L"d" + std::to_wstring(i);
            const std::uint32_t kind = next(8);
            if (kind == 0) {
                tree.addFolder(folder, name, kAttrReparsePoint);
                tree.addFile(joinPath(folder, name), L"behind-link.bin", 1'000'000'000);
            } else if (kind == 1) {
                tree.folders[folder].push_back({name, kAttrDirectory, 0, 0});  // cannot be listed
            } else {
                tree.addFolder(folder, name);
                grow(joinPath(folder, name), depth - 1);
            }
        }
    };
    const std::wstring root = L"C:\\R";
    tree.folders[root];
    grow(root, 3);
    std::wstring deep = root;
    for (int i = 0; i < 8; ++i) {
        tree.addFolder(deep, std::wstring(40, static_cast<wchar_t>(L'a' + i)));
        deep = joinPath(deep, std::wstring(40, static_cast<wchar_t>(L'a' + i)));
    }
    tree.addFile(deep, L"far.bin", kLargeFileBytes + 1);
    tree.addFolder(root, L"Temp");
    tree.addFile(L"C:\\R\\Temp", L"left-out.bin", kLargeFileBytes + 2);
    tree.addFolder(L"C:\\R\\Temp", L"inner");
    tree.addFolder(root, L"empty");
    return tree;
}

// The fake tree's listing made safe from several threads (the tree is read
// under a lock, the visitor called outside it, as a walk may recurse from
// it), counting the listings of each folder and keeping track of the holds
// it handed out: a folder listed while a folder above it was not held could
// have been reached through an ancestor swapped for a link.
struct CountingLister {
    ListFolder inner;
    std::wstring root;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::wstring, int> listed;
    std::multiset<std::wstring> held;
    std::size_t mostHeld = 0;
    std::vector<std::wstring> listedUnguarded;

    explicit CountingLister(test::FakeTree& tree, std::wstring walkRoot = L"C:\\R")
        : inner(tree.lister()), root(std::move(walkRoot)) {}

    // Folders above folder, up to the walk's root, that are not held.
    std::vector<std::wstring> unheldAbove(const std::wstring& folder) {
        std::vector<std::wstring> missing;
        for (std::wstring at = folder; at.size() > root.size() && at.rfind(L'\\') != std::wstring::npos;) {
            at.resize(at.rfind(L'\\'));
            if (!held.count(at)) missing.push_back(at);
        }
        return missing;
    }
    bool holds(const std::wstring& folder) {
        std::lock_guard lock(mutex);
        return held.count(folder) && unheldAbove(folder).empty();
    }
    // Waits until count folders have been listed (bounded, so that a fault
    // fails the test instead of hanging it).
    bool waitListed(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return listed.size() >= count; });
    }

    ListAndHold lister() {
        return [this](const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry,
                      FolderHold& hold) {
            std::vector<test::FakeEntry> entries;
            bool ok = false;
            {
                std::lock_guard lock(mutex);
                ++listed[folder];
                if (!unheldAbove(folder).empty()) listedUnguarded.push_back(folder);
                ok = inner(folder, pattern, [&](const DirEntry& e) {
                    entries.push_back({std::wstring(e.name), e.attributes, e.size, e.lastWrite});
                    return true;
                });
                if (ok) {
                    held.insert(folder);
                    mostHeld = std::max(mostHeld, held.size());
                    hold = FolderHold(this, [this, folder](void*) {
                        std::lock_guard lock(mutex);
                        held.erase(held.find(folder));
                    });
                }
            }
            changed.notify_all();
            for (const auto& f : entries)
                if (!onEntry(DirEntry{f.name, f.attributes, f.size, f.lastWrite})) break;
            return ok;
        };
    }
    // The listing a serial walk uses: each folder held while it is listed,
    // which for a recursive walk is while everything below it is walked.
    ListFolder serial() {
        return [this, list = lister()](const std::wstring& folder, std::wstring_view pattern,
                                       const EntryVisitor& onEntry) {
            FolderHold hold;
            return list(folder, pattern, onEntry, hold);
        };
    }
};

TEST(ParallelWalk, FixtureHasWhatTheWalksMustHandle) {
    test::FakeTree tree = fixtureTree();
    std::size_t links = 0, unlistable = 0, longest = 0;
    for (const auto& [folder, entries] : tree.folders) {
        longest = std::max(longest, folder.size());
        for (const auto& e : entries) {
            if (!(e.attributes & kAttrDirectory)) continue;
            if (e.attributes & kAttrReparsePoint) ++links;
            else if (!tree.folders.count(joinPath(folder, e.name))) ++unlistable;
        }
    }
    EXPECT_GE(links, 2u);
    EXPECT_GE(unlistable, 2u);
    EXPECT_GT(longest, 260u);
    EXPECT_GE(tree.folders.size(), 40u);
}

TEST(ParallelWalk, SizeIsTheSerialSizeAndEveryFolderIsListedOnce) {
    test::FakeTree tree = fixtureTree();
    CountingLister serialListing(tree);
    const std::uint64_t serial = treeSizeBytes(L"C:\\R", serialListing.serial());
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
        CountingLister counting(tree);
        EXPECT_EQ(parallelTreeSizeBytes(L"C:\\R", counting.lister(), threads), serial) << threads;
        // The same folders (so nothing behind a link), each once.
        EXPECT_EQ(counting.listed, serialListing.listed) << threads;
        EXPECT_TRUE(counting.listedUnguarded.empty()) << threads;
        EXPECT_TRUE(counting.held.empty()) << threads;
    }
    CountingLister counting(tree);
    EXPECT_EQ(parallelTreeSizeBytes(L"C:\\missing", counting.lister(), 4), 0u);
}

TEST(ParallelWalk, BudgetedSizeMatchesTheSerialWalkAtEveryCut) {
    test::FakeTree tree = fixtureTree();
    for (std::int64_t start : {std::int64_t{0}, std::int64_t{1}, std::int64_t{3}, std::int64_t{40},
                               std::int64_t{211}, std::int64_t{600}, kNoLimit}) {
        std::uint64_t serialFiles = 0;
        std::int64_t serialBudget = start;
        const std::uint64_t serial = budgetedTreeSize(L"C:\\R", serialFiles, serialBudget, tree.lister());
        for (unsigned threads : {2u, 6u}) {
            CountingLister counting(tree);
            std::uint64_t files = 0;
            std::int64_t budget = start;
            EXPECT_EQ(parallelBudgetedTreeSize(L"C:\\R", files, budget, counting.lister(), threads), serial)
                << start << " " << threads;
            EXPECT_EQ(files, serialFiles) << start;
            EXPECT_EQ(budget, serialBudget) << start;
            for (const auto& [folder, count] : counting.listed) EXPECT_EQ(count, 1);
            EXPECT_TRUE(counting.listedUnguarded.empty()) << start << " " << threads;
            EXPECT_TRUE(counting.held.empty()) << start << " " << threads;
        }
    }
}

// While a recursive walk is in a folder, that folder and every folder above
// it stay held (so none of them can be swapped for a link meanwhile), in the
// serial walk and with the listing read ahead; folders listed ahead keep
// their holds too, at most windowFolders of them, and every hold ends with
// the walk.
TEST(ParallelWalk, FoldersStayHeldWhileTheWalkIsBelowThem) {
    test::FakeTree tree = fixtureTree();
    std::size_t deepest = 0;
    for (const auto& [folder, entries] : tree.folders)
        deepest = std::max<std::size_t>(deepest, std::count(folder.begin(), folder.end(), L'\\'));
    CountingLister all(tree);
    const std::uint64_t expected = treeSizeBytes(L"C:\\R", all.serial());
    // 0: the serial walk.
    for (std::size_t window : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{256}}) {
        CountingLister counting(tree);
        std::vector<std::wstring> unheld;
        bool first = true;
        auto walk = [&](const ListFolder& lister) {
            return treeSizeBytes(L"C:\\R", [&](const std::wstring& f, std::wstring_view p, const EntryVisitor& v) {
                return lister(f, p, [&](const DirEntry& e) {
                    if (first && window > 0) {
                        // Helpers list ahead until the window is full before
                        // the walk goes on, so more would show.
                        first = false;
                        EXPECT_TRUE(counting.waitListed(std::min(window + 1, all.listed.size())));
                    }
                    if (!counting.holds(f)) unheld.push_back(f);
                    return v(e);
                });
            });
        };
        std::uint64_t total = 0;
        if (window == 0) {
            total = walk(counting.serial());
        } else {
            ReadAhead how;
            how.windowFolders = window;
            how.threads = 4;
            walkWithReadAhead(counting.lister(), how, [&](const ListFolder& lister) { total = walk(lister); });
        }
        EXPECT_EQ(total, expected) << window;
        EXPECT_TRUE(unheld.empty()) << window << ": " << (unheld.empty() ? "" : wideTextToUtf8(unheld.front()));
        EXPECT_TRUE(counting.listedUnguarded.empty()) << window;
        EXPECT_LE(counting.mostHeld, window + deepest) << window;
        EXPECT_TRUE(counting.held.empty()) << window;
    }
}

void expectSameFiles(const std::vector<ScanFile>& got, const std::vector<ScanFile>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].path, want[i].path) << what << " " << i;
        EXPECT_EQ(got[i].bytes, want[i].bytes) << what << " " << i;
        EXPECT_EQ(got[i].days, want[i].days) << what << " " << i;
    }
}

TEST(ParallelWalk, LargeAndOldFilesComeInTheSerialOrder) {
    test::FakeTree tree = fixtureTree();
    for (std::int64_t start : {std::int64_t{5}, std::int64_t{150}, std::int64_t{500}, kNoLimit}) {
        for (const std::wstring& skip : {std::wstring(), lowerName(L"C:\\R\\Temp")}) {
            LargeOldFiles serial;
            std::int64_t serialBudget = start;
            scanLargeOldFiles(L"C:\\R", serial, serialBudget, kWalkNow, skip, tree.lister());
            LargeOldFiles parallel;
            std::int64_t budget = start;
            CountingLister counting(tree);
            parallelScanLargeOldFiles(L"C:\\R", parallel, budget, kWalkNow, skip, counting.lister(), 4);
            expectSameFiles(parallel.large, serial.large, "large");
            expectSameFiles(parallel.old, serial.old, "old");
            EXPECT_EQ(budget, serialBudget);
            // A folder left out is not even listed ahead.
            if (!skip.empty()) {
                EXPECT_EQ(counting.listed.count(L"C:\\R\\Temp\\inner"), 0u);
            }
            if (start == kNoLimit) {
                EXPECT_FALSE(serial.large.empty());
            }
        }
    }
}

TEST(ParallelWalk, NarrowWindowAndOtherPatternsStillGiveTheSerialWalk) {
    test::FakeTree tree = fixtureTree();
    const std::uint64_t serial = treeSizeBytes(L"C:\\R", tree.lister());
    for (std::size_t window : {std::size_t{0}, std::size_t{1}, std::size_t{25}}) {
        ReadAhead how;
        how.windowEntries = window;
        how.threads = 4;
        std::uint64_t total = 0;
        std::set<std::thread::id> visitors;
        CountingLister counting(tree);
        walkWithReadAhead(counting.lister(), how, [&](const ListFolder& lister) {
            total = treeSizeBytes(L"C:\\R", [&](const std::wstring& f, std::wstring_view p, const EntryVisitor& v) {
                return lister(f, p, [&](const DirEntry& e) {
                    visitors.insert(std::this_thread::get_id());
                    return v(e);
                });
            });
        });
        EXPECT_EQ(total, serial) << window;
        EXPECT_EQ(visitors.size(), 1u);  // the visitor never runs on a helper
    }
    // A listing by pattern is passed through as it is.
    ReadAhead how;
    int dots = 0;
    CountingLister counting(tree);
    walkWithReadAhead(counting.lister(), how, [&](const ListFolder& lister) {
        lister(L"C:\\R", L"none-such", [&](const DirEntry&) { return ++dots > 0; });
    });
    EXPECT_EQ(dots, 2);
}

TEST(ParallelWalk, AFailingWalkLeavesThePoolUsable) {
    test::FakeTree tree = fixtureTree();
    const std::uint64_t serial = treeSizeBytes(L"C:\\R", tree.lister());
    ReadAhead how;
    how.threads = 4;
    CountingLister counting(tree);
    EXPECT_THROW(walkWithReadAhead(counting.lister(), how,
                                   [&](const ListFolder& lister) {
                                       int seen = 0;
                                       treeSizeBytes(L"C:\\R", [&](const std::wstring& f, std::wstring_view p,
                                                                   const EntryVisitor& v) {
                                           if (++seen == 5) throw std::runtime_error("stop");
                                           return lister(f, p, v);
                                       });
                                   }),
                 std::runtime_error);
    CountingLister again(tree);
    EXPECT_EQ(parallelTreeSizeBytes(L"C:\\R", again.lister(), 4), serial);
}

// A listing that throws on a helper thread reaches the walk's caller, where
// the walk would have met it listing that folder itself, and the process
// lives on with the pool usable.
TEST(ParallelWalk, AListerThatThrowsOnAHelperFailsTheWalkNotTheProcess) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no helper thread lists";
    struct HelperFailed : std::runtime_error {
        HelperFailed() : std::runtime_error("helper listing failed") {}
    };
    test::FakeTree tree = fixtureTree();
    const std::uint64_t serial = treeSizeBytes(L"C:\\R", tree.lister());
    CountingLister counting(tree);
    const ListAndHold inner = counting.lister();
    std::mutex mutex;
    std::condition_variable thrown;
    std::thread::id walker;
    int helperThrows = 0;
    // The walk lists the root itself, then waits for a helper to have failed
    // before it lists anything more, so that a folder it enters later is
    // surely one a helper failed on (bounded, so that a fault fails the test
    // instead of hanging it).
    const ListAndHold failing = [&](const std::wstring& folder, std::wstring_view pattern,
                                    const EntryVisitor& onEntry, FolderHold& hold) {
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() != walker) {
            ++helperThrows;
            lock.unlock();
            thrown.notify_all();
            throw HelperFailed();
        }
        if (folder != L"C:\\R") thrown.wait_for(lock, std::chrono::seconds(60), [&] { return helperThrows > 0; });
        lock.unlock();
        return inner(folder, pattern, onEntry, hold);
    };
    ReadAhead how;
    how.threads = 4;
    EXPECT_THROW(walkWithReadAhead(failing, how,
                                   [&](const ListFolder& lister) {
                                       {
                                           std::lock_guard lock(mutex);
                                           walker = std::this_thread::get_id();
                                       }
                                       treeSizeBytes(L"C:\\R", lister);
                                   }),
                 HelperFailed);
    EXPECT_GT(helperThrows, 0);
    EXPECT_TRUE(counting.held.empty());
    CountingLister again(tree);
    EXPECT_EQ(parallelTreeSizeBytes(L"C:\\R", again.lister(), 4), serial);
}

}  // namespace
}  // namespace tamsel
