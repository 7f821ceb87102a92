#pragma once
#include "maintenance/delete_guard.h"

namespace tamsel {

// Opens the path (backup semantics; with the reparse point itself when
// followLinks is false) and asks the file system for its final name.
std::optional<std::wstring> canonicalPath(const std::wstring& raw, bool followLinks);
ProtectedPlaces currentProtectedPlaces();
// This program's own data folders (roaming and local), as named and as
// resolved.
std::vector<std::wstring> ownDataFolders();
// Deletes the one file a listing named at path (canonical): it is opened
// without following a link and deleted through that handle, only when it is
// neither a folder nor a reparse point and its final name is path itself. A
// read-only file is made writable first when clearReadOnly, else kept. False
// when nothing was deleted.
bool deleteListedFile(const std::wstring& path, bool clearReadOnly);
// Every delete of the product goes through these and deleteListedFile: each
// opens the entry without following a link and acts only when the opened
// entry's final name is the entry's own (its folder's final name and its last
// part), so a link is removed as itself or left, never followed.
//
// What the entry at path is when opened as itself; notItself when it is
// missing or the open did not reach it as itself.
enum class EntryItself { notItself, file, folder, link };
EntryItself entryItself(const std::wstring& path);
// Deletes a file or a link as itself (read-only cleared); false, with nothing
// touched, for a real folder or an entry the open did not reach as itself.
bool deleteEntryItself(const std::wstring& path);
// Removes a real, empty folder as itself; false when it holds anything or is
// not the folder itself.
bool removeEmptyFolderItself(const std::wstring& path);
CheckedPath guardFileForDeletion(const std::wstring& raw);
CheckedPath guardFolderToEmpty(const std::wstring& raw);
// The same against places read once, for a command that checks many paths.
CheckedPath guardFileForDeletionIn(const std::wstring& raw, const ProtectedPlaces& places);
CheckedPath guardFolderToEmptyIn(const std::wstring& raw, const ProtectedPlaces& places);
bool isDeletablePath(const std::wstring& path);

// Whether the Recycle Bin of the file's volume would keep a file of this
// size, rather than the shell deleting it for good.
bool recycleBinKeeps(const std::wstring& canonicalFile, std::uint64_t bytes);

struct ShellDeleteFile {
    std::wstring path;  // from a CheckedPath
    std::uint64_t bytes = 0;
};
struct ShellDeleteResult {
    bool ok = false;  // the shell reported success and nothing aborted
    std::uint32_t count = 0;
    std::uint64_t bytes = 0;
};
// One shell delete of all files (to the Recycle Bin or for good); all or
// nothing as the shell reports it. Files the bin would not keep must have
// been left out by the caller (recycleBinKeeps).
ShellDeleteResult shellDeleteFiles(const std::vector<ShellDeleteFile>& files, bool toRecycleBin);

}  // namespace tamsel
