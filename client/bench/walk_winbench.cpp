// The folder walks of the cleanup and the deep scan, serial and with the
// listing read ahead on threads, timed on one tree under Wine or Windows;
// scripts/bench-walk.sh compares them with du and find run natively on the
// same folder. Each line ends with the load average when it was measured.
//
//   walk_winbench.exe <folder> [repetitions]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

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

void report(const char* what, double ms, unsigned long long count, const char* unit) {
    std::printf("%s\t%.1f ms\t%llu %s\tload %s\n", what, ms, count, unit, tamsel::bench::loadAverage().c_str());
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: walk_winbench <folder> [repetitions]\n");
        return 2;
    }
    std::wstring folder = argv[1];
    int reps = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;

    const tamsel::ListFolder& guarded = tamsel::realFolderLister();
    const tamsel::ListAndHold& holding = tamsel::realFolderHoldingLister();
    std::uint64_t bytes = 0, files = 0;
    double ms = bestMs(reps, [&] { bytes = tamsel::treeSizeBytes(folder, guarded); });
    report("guarded serial walk", ms, bytes, "bytes");
    ms = bestMs(reps, [&] { bytes = tamsel::parallelTreeSizeBytes(folder, holding); });
    report("guarded parallel walk", ms, bytes, "bytes");

    ms = bestMs(reps, [&] {
        files = 0;
        std::int64_t budget = std::numeric_limits<std::int64_t>::max();
        bytes = tamsel::budgetedTreeSize(folder, files, budget, guarded);
    });
    report("deep-scan size walk, serial", ms, files, "files");
    ms = bestMs(reps, [&] {
        files = 0;
        std::int64_t budget = std::numeric_limits<std::int64_t>::max();
        bytes = tamsel::parallelBudgetedTreeSize(folder, files, budget, holding);
    });
    report("deep-scan size walk, parallel", ms, files, "files");

    tamsel::LargeOldFiles found;
    auto largeOld = [&](bool parallel) {
        return bestMs(reps, [&] {
            found = {};
            std::int64_t budget = std::numeric_limits<std::int64_t>::max();
            if (parallel)
                tamsel::parallelScanLargeOldFiles(folder, found, budget, tamsel::fileTimeNow(), L"", holding);
            else
                tamsel::scanLargeOldFiles(folder, found, budget, tamsel::fileTimeNow(), L"", guarded);
        });
    };
    report("deep-scan large/old walk, serial", largeOld(false), found.large.size(), "large");
    report("deep-scan large/old walk, parallel", largeOld(true), found.large.size(), "large");

    std::uint64_t plainFiles = 0;
    ms = bestMs(reps, [&] {
        plainFiles = 0;
        plainWalk(folder, plainFiles);
    });
    report("plain serial FindFirstFileExW walk", ms, plainFiles, "files");
    return 0;
}
