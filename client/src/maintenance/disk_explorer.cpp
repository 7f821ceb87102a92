/*
 * Builds the explorer's JSON listing of one folder and decides, from path text alone, whether the
 * deletion guard would refuse an entry.
 */
#include "maintenance/disk_explorer.h"

#include "base/text.h"

namespace tamsel {

nlohmann::json diskListReply(const std::wstring& folder, const ListFolder& list, const GuardedEntry& guarded) {
    nlohmann::json items = nlohmann::json::array();
    // Whether the listing succeeded is not checked; a folder that cannot be listed gives an empty
    // items array.
    list(folder, L"*", [&](const DirEntry& e) {
        if (e.isDotOrDotDot()) return true;
        const std::wstring path = joinPath(folder, e.name);
        items.push_back({{"name", wideTextToUtf8(e.name)},
                         {"path", wideTextToUtf8(path)},
                         {"dir", e.isDir()},
                         {"reparse", e.isReparse()},
                         {"protected", guarded ? guarded(path, e.isDir()) : false},
                         {"bytes", e.isDir() ? 0 : e.size}});
        return true;
    });
    return {{"items", std::move(items)}, {"path", wideTextToUtf8(folder)}};
}

bool guardRefusesEntry(const std::wstring& canonicalFolder, const std::wstring& name, bool dir,
                       const ProtectedPlaces& places) {
    // A folder with no canonical form refuses every entry.
    if (canonicalFolder.empty()) return true;
    const std::wstring path = joinPath(canonicalFolder, name);
    // The canonicalizer returns the joined path unchanged, so the checks judge the text and open
    // nothing.
    const Canonicalize asListed = [&path](const std::wstring&) { return std::optional<std::wstring>(path); };
    if (!checkFileForDeletion(path, places, asListed).ok()) return true;
    // A folder is offered only when both the file rules and the emptying rules allow it.
    return dir && !checkFolderToEmpty(path, places, asListed).ok();
}

}  // namespace tamsel
