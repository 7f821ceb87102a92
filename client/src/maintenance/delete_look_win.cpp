/*
 * Reads each listed path as itself for the delete confirmation and answers one JSON row per line,
 * in order, for at most kMaxLookedItems lines.
 */
#include <windows.h>

#include "base/handles_win.h"
#include "base/text.h"
#include "maintenance/delete_guard.h"
#include "maintenance/delete_look_win.h"
#include "maintenance/walk_win.h"

namespace tamsel {

ItemLook lookAtPath(const std::wstring& path) {
    // A path with a wildcard reads as not there rather than naming several entries.
    if (path.empty() || path.find_first_of(L"*?") != std::wstring::npos) return {};
    // Opened for its attributes only, sharing everything: reading it never
    // stands in the way of the user's own programs.
    UniqueHandle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!entry || !GetFileInformationByHandle(entry.get(), &info)) return {};
    EntryFacts own;
    own.dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The 32-bit halves are joined; a folder's own size is taken as 0.
    own.bytes = own.dir ? 0 : (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    own.lastWrite = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                    info.ftLastWriteTime.dwLowDateTime;
    own.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // The handle is closed before the tree is listed, so the walk holds no handle on the folder.
    entry.reset();
    // A folder that is a reparse point is stamped from its own facts, like a file, while still
    // reported as dir.
    if (own.dir && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return lookAtFolder(path, own, realFolderLister());
    ItemLook look = lookAtFile(own);
    look.dir = own.dir;
    return look;
}

std::string deleteLook(const std::string& lines) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const ListedItem& item : parseListedItems(utf8ToWideText(lines))) {
        // Lines past the cap are dropped without a row.
        if (reply.size() >= kMaxLookedItems) break;
        const std::string path = wideTextToUtf8(item.path);
        reply.push_back(itemLookJson(path, isPagePath(path) ? lookAtPath(item.path) : ItemLook{}));
    }
    return dumpOrdered(reply);
}

}  // namespace tamsel
