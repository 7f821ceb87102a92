#pragma once
// Folder walks that list sibling folders on several threads. The walk itself
// stays the serial one and runs on one thread; helper threads list, through
// the same guarded listing, the folders it will enter next, so a walk gives
// exactly the serial walk's result while the per-folder round trips overlap.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "maintenance/walk.h"

namespace tamsel {

struct ReadAhead {
    // The order in which the walk enters the subfolders of a folder: as
    // listed (a recursive walk), or the last listed first (a walk that pops
    // them from a stack).
    bool lastListedFirst = false;
    // Subfolders the walk never enters (empty: it enters every real one).
    std::function<bool(const std::wstring& path)> skips;
    // Helper threads list ahead while fewer entries than this wait unread
    // and fewer folders than windowFolders are listed ahead: the listings
    // waiting are held in memory, and each folder keeps its hold (an open
    // handle) until the walk has left it.
    std::size_t windowEntries = 1 << 16;
    std::size_t windowFolders = 256;
    // Threads listing, the walk's own included; 0: the default of the pool.
    unsigned threads = 0;
};

// Runs walk(lister): every "*" listing lister is asked for is served from a
// listing a helper made ahead, or made on the spot when there is none, and
// the subfolders it shows are queued for the helpers in the walk's order.
// Each folder is listed once; the walk and its visitors run on one thread.
// A folder's hold is kept from its listing until the walk's call to lister
// for it returns. list must be safe to call from several threads at once.
void walkWithReadAhead(const ListAndHold& list, const ReadAhead& how,
                       const std::function<void(const ListFolder& lister)>& walk);

// treeSizeBytes and budgetedTreeSize with the listing read ahead.
std::uint64_t parallelTreeSizeBytes(const std::wstring& folder, const ListAndHold& list, unsigned threads = 0);
std::uint64_t parallelBudgetedTreeSize(const std::wstring& folder, std::uint64_t& files, std::int64_t& budget,
                                       const ListAndHold& list, unsigned threads = 0);

}  // namespace tamsel
