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
    std::uint64_t totalBytes = 0;
};
OldDownloads selectOldDownloads(const std::wstring& folder, std::uint64_t now, const ListFolder& list);

// --- Windows (cleanup_win.cpp) -------------------------------------------

KnownPlaces currentKnownPlaces();
std::wstring windowsDirectory();
std::wstring explorerCacheDir();
std::uint64_t folderSizeBytes(const std::wstring& folder);
// Deletes everything under folder that can be deleted (read-only files are
// made normal first, reparse points are left alone, emptied subfolders go);
// the folder itself stays. Bytes of the files actually deleted.
std::uint64_t deleteFolderContents(const std::wstring& folder);
// Files (not folders) directly in folder that match pattern; read-only ones stay.
std::uint64_t deleteFilesByPattern(const std::wstring& folder, std::wstring_view pattern);
OldDownloads listOldDownloads();
// Recycle Bin of every drive: its size, and emptying it (the size read first).
std::uint64_t recycleBinBytes();
std::uint64_t emptyRecycleBin();
// The sum over roots that exist and pass the cleanup-root guard.
std::uint64_t sizeOfRoots(const std::vector<std::wstring>& roots);
std::uint64_t cleanRoots(const std::vector<std::wstring>& roots);
// Thumbnail and icon cache files directly in the Explorer cache folder.
std::uint64_t thumbCacheBytes(std::uint64_t* files);
std::uint64_t cleanThumbCache();

std::uint64_t cleanupCategorySize(std::string_view id);
std::uint64_t cleanupCategoryClean(std::string_view id);

// Page commands: reply texts {"bytes":n} and {"freedBytes":n}.
std::string cleanupSize(const std::string& id);
std::string cleanupRun(const std::string& ids);

}  // namespace tamsel
