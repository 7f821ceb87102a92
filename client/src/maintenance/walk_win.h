#pragma once
// The Windows listings behind the portable walks.
#include <optional>
#include <string>
#include <string_view>

#include "maintenance/walk.h"

namespace tamsel {

// Lists a folder that is a real folder: it is opened first (without following
// a reparse point, and without letting it be renamed or deleted while open)
// and refused when it is a reparse point, so a folder swapped for a junction
// between its parent's listing and this call is never entered.
bool listRealFolder(const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry);
// The same listing, handing the open handle to hold instead of closing it.
bool listRealFolderHeld(const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry,
                        FolderHold& hold);

// Every entry of a folder already open for listing (a HANDLE), read 64 KiB
// a call.
bool listOpenFolder(void* dir, const EntryVisitor& onEntry);

// A plain listing that follows the folder if it is a link (the disk explorer
// shows what is there; it never deletes).
bool listAnyFolder(const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry);

// The guarded listing as a ListFolder, and as a ListAndHold.
const ListFolder& realFolderLister();
const ListAndHold& realFolderHoldingLister();

std::uint64_t fileTimeNow();

// Whether path is a folder; nothing when it cannot be read.
std::optional<bool> pathIsFolder(const std::wstring& path);
// A file's size, or a folder's whole tree through the guarded listing; 0 when
// it cannot be read.
std::uint64_t pathSizeBytes(const std::wstring& path, bool folder);

}  // namespace tamsel
