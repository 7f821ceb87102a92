#include "maintenance/watch.h"

#include <map>
#include <mutex>
#include <set>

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
    const json list = json::parse(listText, nullptr, false);
    const json* items = startupItems(list);
    if (!items) return neutralStartupReply();

    std::map<std::string, json> current;  // key -> {"command","name"}, in key order
    for (const json& item : *items) {
        if (!item.is_object()) continue;
        std::string name = jsonString(item, "name", "");
        std::string command = startupCommand(item);
        if (name.empty() && command.empty()) continue;
        std::string key = name + "|" + command;
        current[key] = {{"command", command}, {"name", name}};
    }

    json newKeys = json::array();
    for (const auto& entry : current) newKeys.push_back(entry.first);

    // The changes since the snapshot, which the same step replaces with the
    // list of now. A snapshot that cannot be read now is left for the next
    // look; this one then tells no changes.
    json added = json::array();
    json removed = json::array();
    bool firstRun = true;
    auto compare = [&](const json& snapshot) {
        auto keys = snapshot.find("keys");
        firstRun = keys == snapshot.end() || !keys->is_array();
        if (firstRun) return;
        std::set<std::string> previous;
        for (const json& k : *keys)
            if (k.is_string()) previous.insert(k.get<std::string>());
        for (const auto& [key, entry] : current)
            if (!previous.count(key)) added.push_back(entry);
        for (const std::string& key : previous)
            if (!current.count(key)) removed.push_back(key.substr(0, key.find('|')));
    };
    if (snapshotPath.empty()) {
        compare(json::object());
    } else {
        JsonStore{snapshotPath, JsonKind::Object, JsonLayout::Compact}.update([&](json& snapshot, JsonFileState) {
            compare(snapshot);
            snapshot = {{"keys", newKeys}};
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
    const json report = json::parse(inventoryReport, nullptr, false);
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
