/*
 * Sums the sizes of files under a folder through an injected lister, skipping "." and "..", and
 * never descending into reparse points. The budgeted form shares one entry budget across its
 * recursion and counts files.
 */
#include "maintenance/walk.h"

#include "base/text.h"

namespace tamsel {

std::uint64_t treeSizeBytes(const std::wstring& folder, const ListFolder& list) {
    std::uint64_t total = 0;
    list(folder, L"*", [&](const DirEntry& e) {
        if (e.isDotOrDotDot() || e.isReparse()) return true;
        if (e.isDir())
            total += treeSizeBytes(joinPath(folder, e.name), list);
        else
            total += e.size;
        return true;
    });
    return total;
}

std::uint64_t budgetedTreeSize(const std::wstring& folder, std::uint64_t& files, std::int64_t& budget,
                               const ListFolder& list) {
    if (budget < 1) return 0;
    std::uint64_t total = 0;
    list(folder, L"*", [&](const DirEntry& e) {
        // Every listed entry uses up one unit of budget, including dots and links. At zero the
        // listing stops, and the total covers only what was walked.
        if (--budget < 1) return false;
        if (e.isDotOrDotDot() || e.isReparse()) return true;
        if (e.isDir()) {
            total += budgetedTreeSize(joinPath(folder, e.name), files, budget, list);
        } else {
            total += e.size;
            ++files;
        }
        return true;
    });
    return total;
}

}  // namespace tamsel
