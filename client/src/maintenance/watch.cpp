#include "maintenance/watch.h"

#include <map>
#include <utility>
#include <mutex>
#include <set>

#include "base/json_read.h"
#include "base/json_store.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

json neutralStartupReply() {
    return {{"added", json::array()}, {"first_run", false}, {"removed", json::array()}, {"total", 0}};
}

// The list's items: the array itself, or the "items" array of an object.
const json* startupItems(const json& list) {
    if (list.is_array()) return &list;
    if (list.is_object()) {
        auto it = list.find("items");
        if (it != list.end() && it->is_array()) return &*it;
    }
    return nullptr;
}

std::string startupCommand(const json& item) {
    for (const char* key : {"command", "path"}) {
        auto it = item.find(key);
        if (it != item.end()) return it->is_string() ? it->get<std::string>() : std::string();
    }
    return "";
}

}  // namespace

json watchStartupReply(const std::string& listText, const std::filesystem::path& snapshotPath) {
    const json list = parseJson(listText);
    const json* items = startupItems(list);
    if (!items) return neutralStartupReply();

    // Name and command stay two fields, whatever they hold: pasted into one
    // text with a "|" between them, "a|b" + "c" and "a" + "b|c" were one entry.
    using Entry = std::pair<std::string, std::string>;  // name, command
    std::set<Entry> current;
    for (const json& item : *items) {
        if (!item.is_object()) continue;
        std::string name = jsonString(item, "name", "");
        std::string command = startupCommand(item);
        if (name.empty() && command.empty()) continue;
        current.insert({std::move(name), std::move(command)});
    }

    json newEntries = json::array();
    for (const auto& [name, command] : current) newEntries.push_back({name, command});

    // The changes since the snapshot, which the same step replaces with the
    // list of now. A snapshot that cannot be read now is left for the next
    // look; this one then tells no changes.
    json added = json::array();
    json removed = json::array();
    bool firstRun = true;
    auto addedEntry = [&](const Entry& e) { added.push_back({{"command", e.second}, {"name", e.first}}); };
    auto compare = [&](const json& snapshot) {
        auto entries = snapshot.find("entries");
        auto keys = snapshot.find("keys");
        if (entries != snapshot.end() && entries->is_array()) {
            firstRun = false;
            std::set<Entry> previous;
            for (const json& e : *entries)
                if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string())
                    previous.insert({e[0].get<std::string>(), e[1].get<std::string>()});
            for (const Entry& e : current)
                if (!previous.count(e)) addedEntry(e);
            for (const Entry& e : previous)
                if (!current.count(e)) removed.push_back(e.first);
        } else if (keys != snapshot.end() && keys->is_array()) {
            // A snapshot from before the fields were kept apart holds
            // "name|command" texts: this one look compares them as they were
            // made, so nothing reads as added or removed only because the
            // format changed; the snapshot written now keeps them apart.
            firstRun = false;
            std::set<std::string> previous, now;
            for (const json& k : *keys)
                if (k.is_string()) previous.insert(k.get<std::string>());
            for (const Entry& e : current) {
                std::string key = e.first + "|" + e.second;
                if (!previous.count(key)) addedEntry(e);
                now.insert(std::move(key));
            }
            for (const std::string& key : previous)
                if (!now.count(key)) removed.push_back(key.substr(0, key.find('|')));
        }
    };
    if (snapshotPath.empty()) {
        compare(json::object());
    } else {
        JsonStore{snapshotPath, JsonKind::Object}.update([&](json& snapshot, JsonFileState) {
            compare(snapshot);
            snapshot = {{"entries", newEntries}};
            return true;
        });
    }

    return {{"added", added}, {"first_run", firstRun}, {"removed", removed}, {"total", current.size()}};
}

std::int32_t lowSpaceThreshold(std::int64_t requested) {
    return requested >= 1 && requested <= 90 ? static_cast<std::int32_t>(requested) : 10;
}

json watchDrivesReply(std::int64_t requestedThreshold, const std::vector<DriveSpace>& drives,
                      const std::string& inventoryReport) {
    const std::int32_t threshold = lowSpaceThreshold(requestedThreshold);
    constexpr std::uint64_t kGiB = 1ull << 30;

    json failing = json::array();
    const json report = parseJson(inventoryReport);
    if (report.is_object()) {
        auto disks = report.find("disks");
        if (disks != report.end() && disks->is_array()) {
            for (const json& disk : *disks) {
                if (!disk.is_object() || jsonBool(disk, "healthy", true)) continue;
                failing.push_back(
                    {{"model", jsonString(disk, "model", "A drive")}, {"status", jsonString(disk, "status", "Not OK")}});
            }
        }
    }

    json list = json::array();
    json low = json::array();
    for (const DriveSpace& d : drives) {
        if (!d.fixed || !d.known || d.totalBytes == 0) continue;
        const std::string name = std::string(1, d.letter) + ":";
        // 128-bit so that the percentage of any size stays exact.
        const auto pct = static_cast<std::int64_t>(static_cast<unsigned __int128>(d.freeBytes) * 100u / d.totalBytes);
        if (pct <= threshold) low.push_back(name);
        list.push_back({{"drive", name},
                        {"free_gb", d.freeBytes / kGiB},
                        {"free_pct", pct},
                        {"total_gb", d.totalBytes / kGiB}});
    }
    return {{"drives", list}, {"failing", failing}, {"low_space", low}};
}

}  // namespace tamsel
