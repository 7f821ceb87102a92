// The folder walks of the cleanup and the deep scan, serial and with the
// listing read ahead on threads, timed on one tree under Wine or Windows;
// scripts/bench-walk.sh compares them with du and find run natively on the
// same folder. Each line ends with the load average when its best run ended.
//
//   walk_winbench.exe <folder> [repetitions] [threads] [walks named with]   (threads 0: the pool's default)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "load_average_win.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/deep_scan_win.h"
#include "maintenance/parallel_walk.h"
#include "maintenance/walk_win.h"
#include "best_time.h"

namespace {

// A walk with a plain listing (no folder handle opened first), to show what
// the reparse-point check costs.
std::uint64_t plainWalk(const std::wstring& folder, std::uint64_t& files) {
    std::uint64_t total = 0;
    tamsel::listAnyFolder(folder, L"*", [&](const tamsel::DirEntry& e) {
        if (e.isDotOrDotDot() || e.isReparse()) return true;
        if (e.isDir()) {
            total += plainWalk(tamsel::joinPath(folder, e.name), files);
        } else {
            total += e.size;
            ++files;
        }
        return true;
    });
    return total;
}

// A serial walk through the same calls as the guarded listing, timing only
// the listing of each open folder: the part no walk can do without. Under
// Wine one process reads one directory at a time (a lock for the whole
// process, with a stat and an extended-attribute read per entry and a call
// to its server inside), so this is as fast as any walk in one process gets
// there.
double directoryReadMs(const std::wstring& root, unsigned long long& files) {
    using Clock = std::chrono::steady_clock;
    Clock::duration reading{};
    std::vector<std::wstring> folders{root};
    while (!folders.empty()) {
        const std::wstring folder = std::move(folders.back());
        folders.pop_back();
        HANDLE dir = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (dir == INVALID_HANDLE_VALUE) continue;
        std::vector<std::wstring> below;
        const auto start = Clock::now();
        tamsel::listOpenFolder(dir, [&](const tamsel::DirEntry& e) {
            if (!e.isDir())
                ++files;
            else if (!e.isReparse() && !e.isDotOrDotDot())
                below.emplace_back(e.name);
            return true;
        });
        reading += Clock::now() - start;
        CloseHandle(dir);
        for (const auto& name : below) folders.push_back(tamsel::joinPath(folder, name));
    }
    return std::chrono::duration<double, std::milli>(reading).count();
}

struct Walk {
    const char* name;
    const char* unit;
    std::function<unsigned long long()> run;  // the count reported beside the time
    // Set for a figure that is not the walk's whole time: it times itself.
    std::function<double(unsigned long long& count)> timed = nullptr;
};

struct Best {
    double ms = std::numeric_limits<double>::max();
    unsigned long long count = 0;
    std::string load;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: walk_winbench <folder> [repetitions] [threads] [walks named with]\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    const int reps = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;
    const unsigned threads = argc > 3 ? static_cast<unsigned>(std::max(0, _wtoi(argv[3]))) : 0;
    // Only the walks whose name holds this text: for timing one of them.
    const std::string only = argc > 4 ? tamsel::wideTextToUtf8(argv[4]) : std::string();
    constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

    const tamsel::ListFolder& guarded = tamsel::realFolderLister();
    const tamsel::ListAndHold& holding = tamsel::realFolderHoldingLister();
    auto largeOld = [&](bool parallel) {
        tamsel::LargeOldFiles found;
        std::int64_t budget = kNoLimit;
        if (parallel)
            tamsel::parallelScanLargeOldFiles(folder, found, budget, tamsel::fileTimeNow(), L"", holding, threads);
        else
            tamsel::scanLargeOldFiles(folder, found, budget, tamsel::fileTimeNow(), L"", guarded);
        return static_cast<unsigned long long>(found.large.size());
    };
    std::vector<Walk> walks = {
        {"guarded serial walk", "bytes", [&] { return tamsel::treeSizeBytes(folder, guarded); }},
        {"guarded parallel walk", "bytes", [&] { return tamsel::parallelTreeSizeBytes(folder, holding, threads); }},
        {"deep-scan size walk, serial", "files",
         [&] {
             std::uint64_t files = 0;
             std::int64_t budget = kNoLimit;
             tamsel::budgetedTreeSize(folder, files, budget, guarded);
             return files;
         }},
        {"deep-scan size walk, parallel", "files",
         [&] {
             std::uint64_t files = 0;
             std::int64_t budget = kNoLimit;
             tamsel::parallelBudgetedTreeSize(folder, files, budget, holding, threads);
             return files;
         }},
        {"deep-scan large/old walk, serial", "large", [&] { return largeOld(false); }},
        {"deep-scan large/old walk, parallel", "large", [&] { return largeOld(true); }},
        {"plain serial FindFirstFileExW walk", "files",
         [&] {
             std::uint64_t files = 0;
             plainWalk(folder, files);
             return files;
         }},
        {"directory reads alone, in a serial walk", "files", nullptr,
         [&](unsigned long long& files) { return directoryReadMs(folder, files); }},
    };
    std::erase_if(walks, [&](const Walk& w) { return std::string(w.name).find(only) == std::string::npos; });
    // Round by round, every walk once, so that a change in the machine's
    // load falls on all of them alike.
    std::vector<Best> best(walks.size());
    for (int rep = 0; rep < reps; ++rep) {
        for (std::size_t i = 0; i < walks.size(); ++i) {
            unsigned long long count = 0;
            const double ms = walks[i].timed ? walks[i].timed(count) : bestMs(1, [&] { count = walks[i].run(); });
            if (ms < best[i].ms) best[i] = {ms, count, tamsel::bench::loadAverage()};
        }
    }
    for (std::size_t i = 0; i < walks.size(); ++i)
        std::printf("%s\t%.1f ms\t%llu %s\tload %s\n", walks[i].name, best[i].ms, best[i].count, walks[i].unit,
                    best[i].load.c_str());
    std::fflush(stdout);
    return 0;
}
