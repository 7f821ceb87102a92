// The purge of the leftovers the user ticked: the plan, checked again
// against what was offered, and the deletes that never follow a link.
#include "maintenance/uninstall.h"

#include <algorithm>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/windows_path.h"
#include "maintenance/delete_look.h"
#include "base/json_read.h"
#include "maintenance/uninstall_rules.h"

namespace tamsel {

using namespace uninstall_rules;

// --- Purge -------------------------------------------------------------------

std::optional<std::wstring> parseUserHiveKey(std::wstring_view path) {
    if (!path.starts_with(L"HKCU\\")) return std::nullopt;
    // Only the exact upper-case prefix is accepted. "HKCU\Software\Acme" gives "Software\Acme".
    return std::wstring(path.substr(5));
}

std::wstring toPowerShellRegistryPath(std::wstring_view path) {
    if (path.starts_with(L"HKLM\\")) return L"Registry::HKEY_LOCAL_MACHINE\\" + std::wstring(path.substr(5));
    if (path.starts_with(L"HKCU\\")) return L"Registry::HKEY_CURRENT_USER\\" + std::wstring(path.substr(5));
    // Other text is passed through with only the provider prefix added.
    return L"Registry::" + std::wstring(path);
}

PurgePlan planPurge(const std::wstring& lines, const std::vector<LeftoverItem>& lastReply, const LeftoverSeams& seams) {
    PurgePlan plan;
    // Each offered item can be matched once, so duplicate lines cannot plan one item twice through
    // two offered entries.
    std::vector<bool> taken(lastReply.size(), false);
    // Registered locations are read at most once, and only when a folder or startup entry needs
    // them.
    std::optional<std::vector<std::wstring>> locations;

    auto takeItem = [&](std::wstring_view piece) -> const LeftoverItem* {
        // A "REG:" prefix selects keys and startup entries, which are both of type "reg"; anything
        // else must match a folder. The path must match exactly, case included.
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
        // Protected keys are dropped without rejecting the plan.
        if (isProtectedRegistryKey(path)) return;
        // HKCU keys are deleted as the user by subkey. HKLM keys go to the elevated side in
        // PowerShell form, and any other root is dropped.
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
        // A folder no longer found or no longer allowed is dropped silently.
        if (!canonical || !isSafeToDeletePath(*canonical, seams.places)) return;
        if (!locations) locations = registeredLocations(seams.registered, seams.canonicalize);
        if (holdsRegisteredLocation(*canonical, *locations)) return;
        if (isUnderUserProfile(*canonical, seams.places)) {
            // Folders in the user's profile need no elevation and carry no stamp.
            plan.userFolders.push_back(*canonical);
            return;
        }
        plan.elevatedFolders.push_back(*canonical);
        // Stamps stay index-aligned with elevatedFolders. Without a confirmed reading, one is
        // taken now, or left empty when there is no stamp seam.
        plan.elevatedStamps.push_back(!confirmed.empty() || !seams.folderStamp ? confirmed
                                                                                : seams.folderStamp(*canonical));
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
        // A command that now runs from a registered program's location is no longer a leftover.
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
            // One piece that was never offered voids the whole plan, not just that line.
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

namespace {

// Every elevated key must start with this prefix; others void the request.
constexpr std::wstring_view kMachineKeyPrefix = L"Registry::HKEY_LOCAL_MACHINE\\";

// C0, DEL and C1: none belongs in a path, a key, a value's name or a
// reading, and a NUL would end the text where Windows reads it.
bool holdsControlCharacter(std::wstring_view text) {
    // The same range that sanitizeFolderName refuses.
    return std::any_of(text.begin(), text.end(),
                       [](wchar_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); });
}

}  // namespace

std::string elevatedPurgeRequest(const PurgePlan& plan) {
    nlohmann::json folders = nlohmann::json::array(), keys = nlohmann::json::array(), run = nlohmann::json::array();
    for (std::size_t i = 0; i < plan.elevatedFolders.size(); ++i)
        folders.push_back({wideTextToUtf8(plan.elevatedFolders[i]),
                           i < plan.elevatedStamps.size() ? plan.elevatedStamps[i] : std::string()});
    for (const auto& key : plan.elevatedKeys) keys.push_back(wideTextToUtf8(key));
    for (const auto& value : plan.elevatedRunValues) run.push_back({value.source, value.name});
    const nlohmann::json program = {{"name", wideTextToUtf8(plan.program.name)},
                                    {"publisher", wideTextToUtf8(plan.program.publisher)},
                                    {"location", wideTextToUtf8(plan.program.installLocation)}};
    // The program is sent so the elevated side can scan again. The four top-level members are
    // exactly what readElevatedPurgeRequest demands.
    return hexEncode(dumpCompact({{"program", program}, {"folders", folders}, {"keys", keys}, {"run", run}}));
}

std::optional<PurgePlan> readElevatedPurgeRequest(std::string_view request) {
    std::optional<std::string> text = hexDecode(request);
    if (!text) return std::nullopt;
    const nlohmann::json j = parseJson(*text);
    // Any member beyond the four voids the request instead of being ignored.
    if (!j.is_object() || j.size() != 4) return std::nullopt;
    auto list = [&](const char* key) -> const nlohmann::json* {
        auto it = j.find(key);
        return it != j.end() && it->is_array() ? &*it : nullptr;
    };
    // Every text of the request, or none when one is not a string or holds
    // a control character.
    auto wide = [](const nlohmann::json& e) -> std::optional<std::wstring> {
        if (!e.is_string()) return std::nullopt;
        std::wstring out = utf8ToWideText(e.get<std::string>());
        if (holdsControlCharacter(out)) return std::nullopt;
        return out;
    };
    auto narrow = [&](const nlohmann::json& e) -> std::optional<std::string> {
        // The same checks as wide, but the UTF-8 text is kept as it came.
        if (!wide(e)) return std::nullopt;
        return e.get<std::string>();
    };
    auto pair = [&](const nlohmann::json& e) {
        return e.is_array() && e.size() == 2 && wide(e[0]) && wide(e[1]);
    };
    const nlohmann::json *folders = list("folders"), *keys = list("keys"), *run = list("run");
    const auto program = j.find("program");
    // program must be an object with exactly three members; a missing or extra one voids the
    // request.
    if (!folders || !keys || !run || program == j.end() || !program->is_object() || program->size() != 3)
        return std::nullopt;
    PurgePlan plan;
    for (auto [field, member] : {std::pair{&plan.program.name, "name"}, std::pair{&plan.program.publisher, "publisher"},
                                 std::pair{&plan.program.installLocation, "location"}}) {
        auto it = program->find(member);
        std::optional<std::wstring> value = it == program->end() ? std::nullopt : wide(*it);
        if (!value) return std::nullopt;
        *field = std::move(*value);
    }
    for (const auto& e : *folders) {
        if (!pair(e)) return std::nullopt;
        // pair has already checked both elements, so these readings hold values.
        plan.elevatedFolders.push_back(*wide(e[0]));
        plan.elevatedStamps.push_back(*narrow(e[1]));
    }
    for (const auto& e : *keys) {
        std::optional<std::wstring> key = wide(e);
        // The key is checked again as the HKLM path it names. A protected key voids the whole
        // request instead of being skipped.
        if (!key || !key->starts_with(kMachineKeyPrefix) ||
            isProtectedRegistryKey(L"HKLM\\" + key->substr(kMachineKeyPrefix.size())))
            return std::nullopt;
        plan.elevatedKeys.push_back(std::move(*key));
    }
    for (const auto& e : *run) {
        if (!pair(e)) return std::nullopt;
        RunValueRef value{*narrow(e[0]), *narrow(e[1])};
        // Only machine-wide startup sources may be purged with elevation.
        if (value.source != "hklm" && value.source != "hklm32") return std::nullopt;
        plan.elevatedRunValues.push_back(std::move(value));
    }
    return plan;
}

ElevatedPurgeWork elevatedPurgeWork(const PurgePlan& request, const LeftoverSeams& seams) {
    ElevatedPurgeWork work;
    // The scan runs again here with this side's seams. Each requested entry must match something
    // found now, so the request can only narrow what a fresh scan offers.
    const std::vector<LeftoverItem> found = scanUninstallLeftovers(
        request.program.name, request.program.publisher, request.program.installLocation, seams);
    std::vector<bool> taken(found.size(), false);
    // The first found item not taken yet that the test accepts.
    auto take = [&](const auto& accepts) -> const LeftoverItem* {
        for (std::size_t i = 0; i < found.size(); ++i)
            if (!taken[i] && accepts(found[i])) {
                taken[i] = true;
                return &found[i];
            }
        return nullptr;
    };

    for (std::size_t i = 0; i < request.elevatedFolders.size(); ++i) {
        const std::wstring& folder = request.elevatedFolders[i];
        const std::string stamp = i < request.elevatedStamps.size() ? request.elevatedStamps[i] : std::string();
        std::optional<std::wstring> canonical;
        // The user confirmed a reading; a folder without one was never confirmed.
        const LeftoverItem* item = stamp.empty() ? nullptr : take([&](const LeftoverItem& f) {
            if (f.type != "dir" || f.run) return false;
            canonical = canonicalFolder(f.path, seams.canonicalize);
            // User-profile folders are never deleted with elevation here; they belong to the
            // user's own purge.
            return canonical && samePath(*canonical, folder) && !isUnderUserProfile(*canonical, seams.places);
        });
        if (!item) {
            // A refusal records only the kind of entry, not its path.
            work.refused.push_back("folder");
            continue;
        }
        work.folders.push_back(*canonical);
        work.stamps.push_back(stamp);
    }
    for (const std::wstring& key : request.elevatedKeys) {
        const LeftoverItem* item = take([&](const LeftoverItem& f) {
            // The found key is compared in PowerShell form, ignoring case, so the request must
            // name a key the scan offers now.
            return f.type == "reg" && !f.run && f.path.starts_with(L"HKLM\\") && !isProtectedRegistryKey(f.path) &&
                   equalsNoCase(toPowerShellRegistryPath(f.path), key);
        });
        if (!item) {
            work.refused.push_back("key");
            continue;
        }
        // The "HKLM\" prefix is cut, leaving the subkey under the machine hive.
        work.keys.push_back(item->path.substr(5));
    }
    for (const RunValueRef& value : request.elevatedRunValues) {
        const LeftoverItem* item = take([&](const LeftoverItem& f) {
            // Source and name must match exactly, and the source must be machine-wide.
            return f.run && f.run->source == value.source && f.run->name == value.name &&
                   (f.run->source == "hklm" || f.run->source == "hklm32");
        });
        if (!item) {
            work.refused.push_back("startup entry");
            continue;
        }
        work.runValues.push_back(*item->run);
    }
    return work;
}

bool deleteTreeNoFollow(const std::wstring& folder, std::uint32_t attributes, const TreeDeleteOps& ops) {
    // A link is removed as a link; whatever it points to is never entered.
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
