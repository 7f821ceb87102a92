#include <windows.h>

#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/delete_guard.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/walk_win.h"

namespace tamsel {

// A path that is no drive-letter path lists as an empty folder and sizes as 0.
std::string diskList(const std::string& folder) {
    std::wstring path = folder.empty() ? std::wstring(L"C:\\") : utf8ToWide(folder);
    if (!folder.empty() && !isPagePath(folder))
        return dumpCompact({{"items", nlohmann::json::array()}, {"path", wideToUtf8(path)}});
    // The folder is made canonical once; its entries are judged on that text.
    const std::wstring canonical = canonicalPath(path, true).value_or(std::wstring());
    const ProtectedPlaces places = currentProtectedPlaces();
    return dumpCompact(diskListReply(path, listAnyFolder, [&](const std::wstring& entry, bool dir) {
        return guardRefusesEntry(canonical, entry.substr(entry.find_last_of(L'\\') + 1), dir, places);
    }));
}

std::string dirSize(const std::string& folder) {
    return dumpCompact({{"bytes", isPagePath(folder) ? folderSizeBytes(utf8ToWide(folder)) : 0}});
}

}  // namespace tamsel
