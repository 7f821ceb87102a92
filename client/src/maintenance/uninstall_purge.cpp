// The purge of the leftovers the user ticked: the plan, checked again
// against what was offered, and the deletes that never follow a link.
#include "maintenance/uninstall.h"

#include "base/case_fold.h"
#include "base/text.h"
#include "base/windows_path.h"
#include "maintenance/delete_look.h"
#include "maintenance/powershell.h"
#include "maintenance/uninstall_rules.h"

namespace tamsel {

using namespace uninstall_rules;

// --- Purge -------------------------------------------------------------------

std::optional<std::wstring> parseUserHiveKey(std::wstring_view path) {
    if (!path.starts_with(L"HKCU\\")) return std::nullopt;
    return std::wstring(path.substr(5));
}

std::wstring toPowerShellRegistryPath(std::wstring_view path) {
    if (path.starts_with(L"HKLM\\")) return L"Registry::HKEY_LOCAL_MACHINE\\" + std::wstring(path.substr(5));
    if (path.starts_with(L"HKCU\\")) return L"Registry::HKEY_CURRENT_USER\\" + std::wstring(path.substr(5));
    return L"Registry::" + std::wstring(path);
}

PurgePlan planPurge(const std::wstring& lines, const std::vector<LeftoverItem>& lastReply, const LeftoverSeams& seams) {
    PurgePlan plan;
    std::vector<bool> taken(lastReply.size(), false);
    std::optional<std::vector<std::wstring>> locations;

    auto takeItem = [&](std::wstring_view piece) -> const LeftoverItem* {
        bool isKey = piece.starts_with(L"REG:");
        std::wstring_view wanted = isKey ? piece.substr(4) : piece;
        for (std::size_t i = 0; i < lastReply.size(); ++i) {
            if (taken[i] || lastReply[i].type != (isKey ? "reg" : "dir") || lastReply[i].path != wanted) continue;
            taken[i] = true;
            return &lastReply[i];
        }
        return nullptr;
    };
    auto wasTaken = [&](std::wstring_view piece) {
        bool isKey = piece.starts_with(L"REG:");
        std::wstring_view wanted = isKey ? piece.substr(4) : piece;
        for (std::size_t i = 0; i < lastReply.size(); ++i)
            if (taken[i] && lastReply[i].type == (isKey ? "reg" : "dir") && lastReply[i].path == wanted) return true;
        return false;
    };
    auto planKey = [&](const std::wstring& path) {
        if (isProtectedRegistryKey(path)) return;
        if (auto subkey = parseUserHiveKey(path))
            plan.userKeys.push_back(*subkey);
        else if (path.starts_with(L"HKLM\\"))
            plan.elevatedKeys.push_back(toPowerShellRegistryPath(path));
    };
    auto planFolder = [&](const LeftoverItem& item, const std::string& confirmed) {
        std::optional<std::wstring> canonical = canonicalFolder(item.path, seams.canonicalize);
        // What the user confirmed, read again now: changed or gone since, it
        // is left as it is and named.
        if (seams.folderStamp && !confirmed.empty() && (!canonical || seams.folderStamp(*canonical) != confirmed)) {
            plan.changed.push_back(item.path);
            return;
        }
        if (!canonical || !isSafeToDeletePath(*canonical, seams.places)) return;
        if (!locations) locations = registeredLocations(seams.registered, seams.canonicalize);
        if (holdsRegisteredLocation(*canonical, *locations)) return;
        (isUnderUserProfile(*canonical, seams.places) ? plan.userFolders : plan.elevatedFolders).push_back(*canonical);
    };

    // Only the value offered, still holding the command it held then.
    auto planRunValue = [&](const LeftoverItem::RunEntry& run) {
        const StartupSource* source = findStartupSource("run", run.source);
        if (!source || !seams.runValues) return;
        bool unchanged = false;
        for (const RunValue& value : seams.runValues(*source))
            unchanged = unchanged || (value.name == run.name && value.command == run.command);
        const std::wstring program = runProgram(run.command, seams.expand);
        if (!unchanged || program.empty()) return;
        if (!locations) locations = registeredLocations(seams.registered, seams.canonicalize);
        if (underAny(program, *locations)) return;
        (source->root == StartupRoot::CurrentUser ? plan.userRunValues : plan.elevatedRunValues)
            .push_back({run.source, run.name});
    };

    for (const ListedItem& line : parseListedItems(lines)) {
        const std::wstring_view piece = line.path;
        const LeftoverItem* item = takeItem(piece);
        if (!item) {
            // The same item twice is still the page's choice; anything else
            // was never offered.
            if (wasTaken(piece)) continue;
            return PurgePlan{};
        }
        if (item->run)
            planRunValue(*item->run);
        else if (item->type == "reg")
            planKey(item->path);
        else
            planFolder(*item, line.stamped ? line.stamp : item->stamp);
    }
    return plan;
}

std::string elevatedPurgeScript(const PurgePlan& plan) {
    std::string script;
    auto add = [&script](std::string command) {
        if (!script.empty()) script += "; ";
        script += command;
    };
    for (const auto& folder : plan.elevatedFolders)
        add("[IO.Directory]::Delete(" + powerShellString(wideTextToUtf8(folder)) + ", $true)");
    for (const auto& key : plan.elevatedKeys)
        add("Remove-Item -LiteralPath " + powerShellString(wideTextToUtf8(key)) + " -Recurse -Force");
    for (const auto& value : plan.elevatedRunValues)
        add("Remove-ItemProperty -LiteralPath " +
            powerShellString(wideTextToUtf8(toPowerShellRegistryPath(runKeyDisplay(value.source)))) + " -Name " +
            powerShellString(value.name) + " -Force");
    return script;
}

bool deleteTreeNoFollow(const std::wstring& folder, std::uint32_t attributes, const TreeDeleteOps& ops) {
    if (attributes & kAttrReparsePoint) return ops.removeLink(folder);
    bool listed = ops.list(folder, L"*", [&](const DirEntry& e) {
        if (e.isDotOrDotDot()) return true;
        std::wstring child = joinPath(folder, e.name);
        if (e.isDir() || e.isReparse())
            deleteTreeNoFollow(child, e.attributes, ops);
        else
            ops.removeFile(child, e.attributes);
        return true;
    });
    // Not listed: no longer a real folder (perhaps swapped for a link), so it
    // is left alone.
    return listed && ops.removeFolder(folder);
}

}  // namespace tamsel
