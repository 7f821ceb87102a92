#pragma once
// Junk cleanup by category: "cleanupSize" and "cleanupRun", and the folder
// operations the deep scan and the disk explorer share.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/walk.h"

namespace tamsel {

// The folders the categories are built from; an empty member is a place that
// could not be resolved.
struct KnownPlaces {
    std::wstring temp;            // GetTempPathW, trailing backslash kept
    std::wstring windows;         // the Windows folder
    std::wstring localAppData;
    std::wstring roamingAppData;
    std::wstring programData;
    std::wstring profile;
    std::wstring downloads;
};

// Ids split at ",", each stripped of leading and trailing spaces (only the
// space character); empty pieces dropped, repeats kept, order kept.
std::vector<std::string> splitCategoryIds(std::string_view text);

// The order in which one cleanup call handles its ids: every "bin" first, so
// that old downloads moved to the Recycle Bin by "down" are never emptied for
// good by the same call, whatever order the caller listed them in.
std::vector<std::string> cleanupOrder(std::vector<std::string> ids);

// Roots of the folder categories temp, brow, wu and shad; empty otherwise.
std::vector<std::wstring> cleanupCategoryRoots(std::string_view id, const KnownPlaces& places);

// A file in Downloads is old when it was last written more than 90 days ago.
constexpr std::uint64_t kOldDownloadTicks = 77760000000000ull;  // 90 days
inline bool isOldDownload(std::uint64_t now, std::uint64_t lastWrite) {
    return now > lastWrite && now - lastWrite > kOldDownloadTicks;
}

// The old files directly in a folder (no subfolders), listed through list.
struct OldDownloads {
    std::vector<std::wstring> paths;
    std::vector<std::uint64_t> sizes;  // one per path
    std::uint64_t totalBytes = 0;
};
OldDownloads selectOldDownloads(const std::wstring& folder, std::uint64_t now, const ListFolder& list);

// The files a confirmation lists are the user's own, so the page names them
// before they go: {"bytes":n,"count":k,"files":[{"path":...,"bytes":...}]},
// the first kMaxListedDownloads of them, and the "token" of the whole list.
constexpr std::size_t kMaxListedDownloads = 200;
std::string oldDownloadsSizeJson(const OldDownloads& old);

// A category id as a clean request names it: "bin" or "bin:<token>", where
// the token is the one the size reply gave for what the page showed. A
// category with a token is cleaned only while its contents still give that
// token, so the clean takes only what the confirmation listed.
struct CategoryRequest {
    std::string id;
    std::string token;  // empty: none given
};
// In cleanupOrder's order.
std::vector<CategoryRequest> parseCategoryRequests(std::string_view text);

// What the Recycle Bin holds, as the shell lists it. id: the item's unique
// name in the bin; name: the name it had before it was deleted.
struct BinItem {
    std::wstring id;
    std::wstring name;
    std::uint64_t bytes = 0;
};
struct BinContents {
    std::uint64_t bytes = 0;  // as the shell's query reports them
    std::uint64_t count = 0;
    std::vector<BinItem> items;
};
// A short text that changes whenever the items, their sizes or the totals do.
std::string binContentsToken(const BinContents& bin);
std::string oldDownloadsToken(const OldDownloads& old);
// {"bytes":n,"count":k,"items":[{"name":...,"bytes":...}],"token":...}, the
// first kMaxListedDownloads items, the largest first.
std::string binSizeJson(const BinContents& bin);

// Page commands: reply texts {"bytes":n} ("bin" adds "count", the items in
// the Recycle Bin; "bin" is binSizeJson, "down" oldDownloadsSizeJson) and
// {"freedBytes":n,"movedBytes":m}, freed what was deleted for good, moved
// what went to the Recycle Bin; with "changed":[ids] when categories named
// with a token held something else by then and were left as they are.
std::string cleanupSize(const std::string& id);
std::string cleanupRun(const std::string& ids);

}  // namespace tamsel
