// The folder walks of the cleanup and the deep scan, timed on one tree under
// Wine or Windows; scripts/bench-walk.sh compares them with du and find run
// natively on the same folder.
//
//   walk_winbench.exe <folder> [repetitions]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/text.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/deep_scan_win.h"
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: walk_winbench <folder> [repetitions]\n");
        return 2;
    }
    std::wstring folder = argv[1];
    int reps = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;

    std::uint64_t bytes = 0, files = 0;
    double sizeMs = bestMs(reps, [&] { bytes = tamsel::folderSizeBytes(folder); });
    std::printf("folderSizeBytes\t%.1f ms\t%llu bytes\n", sizeMs, static_cast<unsigned long long>(bytes));

    double deepMs = bestMs(reps, [&] {
        files = 0;
        std::int64_t budget = std::numeric_limits<std::int64_t>::max();
        bytes = tamsel::budgetedTreeSize(folder, files, budget, tamsel::realFolderLister());
    });
    std::printf("deep-scan size walk\t%.1f ms\t%llu files\n", deepMs, static_cast<unsigned long long>(files));

    tamsel::LargeOldFiles found;
    double largeMs = bestMs(reps, [&] {
        found = {};
        std::int64_t budget = std::numeric_limits<std::int64_t>::max();
        tamsel::scanLargeOldFiles(folder, found, budget, tamsel::fileTimeNow(), L"", tamsel::realFolderLister());
    });
    std::printf("deep-scan large/old walk\t%.1f ms\t%zu large\n", largeMs, found.large.size());

    std::uint64_t plainFiles = 0;
    double plainMs = bestMs(reps, [&] {
        plainFiles = 0;
        plainWalk(folder, plainFiles);
    });
    std::printf("plain FindFirstFileExW walk\t%.1f ms\t%llu files\n", plainMs,
                static_cast<unsigned long long>(plainFiles));
    return 0;
}
