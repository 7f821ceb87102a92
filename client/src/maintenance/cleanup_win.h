#pragma once
#include <optional>

#include "maintenance/cleanup.h"

namespace tamsel {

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
BinContents recycleBinContents();
// The sum over roots that exist and pass the cleanup-root guard.
std::uint64_t sizeOfRoots(const std::vector<std::wstring>& roots);
std::uint64_t cleanRoots(const std::vector<std::wstring>& roots);
// Thumbnail and icon cache files directly in the Explorer cache folder.
std::uint64_t thumbCacheBytes(std::uint64_t* files);
std::uint64_t cleanThumbCache();

std::uint64_t cleanupCategorySize(std::string_view id);
std::uint64_t cleanupCategoryClean(std::string_view id);
// One category of a clean request; nothing when it carried a token that its
// contents no longer give (left as they are).
std::optional<std::uint64_t> cleanRequested(const CategoryRequest& request);

}  // namespace tamsel
