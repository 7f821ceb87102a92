#include <windows.h>

#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/disk_explorer.h"
#include "maintenance/walk_win.h"

namespace tamsel {

std::string diskList(const std::string& folder) {
    std::wstring path = folder.empty() ? std::wstring(L"C:\\") : utf8ToWide(folder);
    return dumpCompact(diskListReply(path, listAnyFolder));
}

std::string dirSize(const std::string& folder) {
    std::wstring path = utf8ToWide(folder);
    return dumpCompact({{"bytes", path.empty() ? 0 : folderSizeBytes(path)}});
}

}  // namespace tamsel
