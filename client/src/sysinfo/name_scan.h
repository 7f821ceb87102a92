#pragma once
// The scan behind name search: every name of an index that holds every token
// of a query, found with vector compares over the raw name pool.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/work_pool.h"
#include "sysinfo/file_index.h"

namespace tamsel {

struct SearchHit {
    const DriveIndex* index = nullptr;
    std::uint32_t entry = 0;
    std::int32_t rank = 0;  // 0 exact, 1 prefix, 2 contains
};

// Cut at spaces and tabs, lower-cased through lowerTable().
std::vector<std::u16string> tokenizeQuery(std::string_view query);

// Appends to `hits`, in entry order, every entry whose lower-cased name holds
// every token, until hits.size() reaches cap; true when it did. `threads` is
// the most worker threads one index may be split over (1 = this thread only);
// the hits are the same for any value. The threads come from the parked pool
// (runParts); a part is split off only for at least unitsPerThread name units
// (0: the tuned default). Whether to split does not depend on `threads`: a
// query too small to gain runs as on one thread, on the caller's thread, and
// one that nothing after the index's head can match ends with the head
// (part 0). An exception in a part, on whichever thread it ran,
// is thrown again here, on the caller's thread, once every started part has
// ended; hits is then incomplete. partStarted, when set, is called on each part's
// thread before it scans.
bool searchDriveIndex(const DriveIndex& index, const std::vector<std::u16string>& tokens,
                      std::size_t cap, std::vector<SearchHit>& hits, unsigned threads,
                      std::size_t unitsPerThread = 0,
                      const std::function<void(std::size_t part)>& partStarted = {});

// The scan uses 256-bit vectors where the processor has them; tests and the
// benchmark switch that off to run the 128-bit path as well.
void allowWideVectors(bool allowed);

// The share (0-1) of the index's blocks that the region and block sketches
// let through to a scan of their names for these tokens.
double sketchPassShare(const DriveIndex& index, const std::vector<std::u16string>& tokens);

}  // namespace tamsel
