#pragma once
// The deep storage scan ("deepScan"), deep clean ("deepClean") and deletion of
// chosen files ("deepDelete", "deepDeletePerm").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "maintenance/cleanup.h"
#include "maintenance/walk.h"

namespace tamsel {

struct DeepCategory {
    const char* id;
    const char* label;    // UTF-8
    // Carries no figure: the page shows the size beside it in its own units.
    const char* explain;
};
// The eight reclaimable categories, in reply order.
const std::vector<DeepCategory>& deepCategories();
bool isDeepCategory(std::string_view id);

constexpr std::int64_t kCategoryEntryBudget = 60000;
constexpr std::int64_t kFileWalkEntryBudget = 400000;
constexpr std::uint64_t kLargeFileBytes = 536870912ull;  // 512 MiB
constexpr std::uint64_t kOldFileBytes = 52428800ull;     // 50 MiB
constexpr std::uint64_t kOldFileTicks = 155520000000000ull;  // 180 days
constexpr std::size_t kMaxListedFiles = 60;

// The drive argument of a scan: a letter and a colon, with or without one
// separator after it ("C:", "d:\\", "E:/").
bool isDriveArgument(std::string_view drive);

std::vector<std::wstring> deepCategoryRoots(std::string_view id, const KnownPlaces& places);

// The row's text ("" for an id that is no category).
std::string deepCategoryExplain(std::string_view id);
// Lower-cased text after the last "." of a file name ("" when none).
std::wstring extensionOf(std::wstring_view name);
// "YYYY-MM-DD" (UTC) of a FILETIME tick count.
std::string formatFileDate(std::uint64_t ticks);
int diskHealthScore(std::uint64_t freeBytes, std::uint64_t totalBytes, std::uint64_t reclaimableBytes);

struct ScanFile {
    std::wstring path;
    std::uint64_t bytes = 0;
    std::wstring ext;
    std::uint64_t lastWrite = 0;
    std::uint32_t days = 0;
};

struct LargeOldFiles {
    std::vector<ScanFile> large;
    std::vector<ScanFile> old;
};

// Which list a file belongs to, if any.
enum class FileClass { none, large, old };
FileClass classifyFile(std::uint64_t bytes, std::uint64_t lastWrite, std::uint64_t now);

// Depth-first walk for large and old files, last found subfolder first, with
// one entry budget for the whole walk; folders whose lower-cased path begins
// with skipPrefix (already lower-cased; empty: none) are left out.
void scanLargeOldFiles(const std::wstring& root, LargeOldFiles& out, std::int64_t& budget, std::uint64_t now,
                       const std::wstring& skipPrefix, const ListFolder& list);
// The same walk with the listing read ahead on threads (parallel_walk.h).
void parallelScanLargeOldFiles(const std::wstring& root, LargeOldFiles& out, std::int64_t& budget, std::uint64_t now,
                               const std::wstring& skipPrefix, const ListAndHold& list, unsigned threads = 0);
// Largest first, at most kMaxListedFiles.
void trimLargeFiles(std::vector<ScanFile>& files);

// What a scan found, before it becomes the reply.
struct DeepScanFacts {
    std::string drive;  // UTF-8, as given
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::vector<std::uint64_t> categoryBytes;  // one per deepCategories() row
    std::vector<std::uint64_t> categoryFiles;
    LargeOldFiles files;  // already trimmed
};
nlohmann::json deepScanReply(const DeepScanFacts& facts);

// Page commands.
std::string deepScan(const std::string& drive);
std::string deepClean(const std::string& ids);
// paths: one a line, each "path" or "path" TAB the stamp "deleteLook" gave it
// for the confirmation; a stamped file goes only while it still reads so.
// {"count":n,"freedBytes":b}, with "changed":[paths as given] when stamped
// files changed or went since and were left.
std::string deepDelete(const std::string& paths, bool toRecycleBin);

}  // namespace tamsel
