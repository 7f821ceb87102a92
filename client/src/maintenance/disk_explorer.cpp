#include "maintenance/disk_explorer.h"

#include "base/text.h"

namespace tamsel {

nlohmann::json diskListReply(const std::wstring& folder, const ListFolder& list) {
    nlohmann::json items = nlohmann::json::array();
    list(folder, L"*", [&](const DirEntry& e) {
        if (e.isDotOrDotDot()) return true;
        items.push_back({{"name", wideTextToUtf8(e.name)},
                         {"path", wideTextToUtf8(joinPath(folder, e.name))},
                         {"dir", e.isDir()},
                         {"reparse", e.isReparse()},
                         {"bytes", e.isDir() ? 0 : e.size}});
        return true;
    });
    return {{"items", std::move(items)}, {"path", wideTextToUtf8(folder)}};
}

}  // namespace tamsel
