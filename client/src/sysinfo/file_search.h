#pragma once
// Name search over the drive indexes, and the six page commands that build,
// query and report them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// the hits are the same for any value. A thread is started only for at least
// unitsPerThread name units (0: the tuned default).
bool searchDriveIndex(const DriveIndex& index, const std::vector<std::u16string>& tokens,
                      std::size_t cap, std::vector<SearchHit>& hits, unsigned threads,
                      std::size_t unitsPerThread = 0);

// The scan uses 256-bit vectors where the processor has them; tests and the
// benchmark switch that off to run the 128-bit path as well.
void allowWideVectors(bool allowed);

// What the commands need from the platform; tests replace it.
struct FileStat {
    std::uint64_t bytes = 0;
    std::uint64_t lastWrite = 0;  // 100-ns units since 1601
};
struct SearchPlatform {
    std::function<std::vector<std::u16string>()> fixedDrives;  // "C:" ..., letter order
    std::function<bool(const std::u16string& drive, DriveIndex& index, std::string& error)> buildDrive;
    std::function<bool(const std::u16string& path, FileStat& stat)> fileStat;
    std::function<std::int64_t()> steadyMs;
    unsigned threads = 0;  // 0: as many as the processor has, at most 8
};
SearchPlatform platformSearch();  // the real one (Windows) or the host's
// An empty function in `platform` falls back to platformSearch()'s.
void setSearchPlatform(SearchPlatform platform);

// The common core of "searchQuery" and "searchQueryAll".
std::string searchIndex(const std::u16string& driveFilter, std::string_view query, std::int32_t limit);

// Page commands; each returns its compact JSON reply.
std::string searchBuild(std::string_view drive);
std::string searchBuildAll();
std::string searchQuery(std::string_view drive, std::string_view query, std::int32_t limit);
std::string searchQueryAll(std::string_view query, std::int32_t limit);
std::string searchStatus(std::string_view drive);
std::string searchStatusAll();

// Forgets every index (tests and tools; the program itself never does).
void clearDriveIndexes();

}  // namespace tamsel
