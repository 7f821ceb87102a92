/*
 * Keeps the assistant's session history as a JSON list in an app-data file, newest entry first;
 * every change goes through the store's update, and each writer reports whether the file was
 * saved.
 */
#include "assistant/history.h"

#include "base/json_store.h"
#include "base/settings.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

JsonStore historyStore() { return appDataListStore("assistant_history.json"); }

}  // namespace

json loadAssistantHistory() { return historyStore().read().value; }

bool saveAssistantHistory(const json& entries) {
    return historyStore().update([&](json& file, JsonFileState) {
        file = entries;
        return true;
    }) == StoreWrite::Saved;
}

bool appendAssistantHistory(std::int64_t ts, std::int32_t durationS, const std::string& title,
                            const std::vector<std::string>& fixed) {
    // Takes keep_history from the saved assistant settings and defers to the overload below.
    return appendAssistantHistory(loadAssistantSettings().keep_history, ts, durationS, title, fixed);
}

bool appendAssistantHistory(bool keepHistory, std::int64_t ts, std::int32_t durationS, const std::string& title,
                            const std::vector<std::string>& fixed) {
    // When history is off nothing is written, yet the call still reports success.
    if (!keepHistory) return true;
    // A session with neither a title nor fixed lines is skipped; one with fixed lines but no title
    // is stored as "Assistant session".
    if (title.empty() && fixed.empty()) return true;
    json entry = json::object();
    entry["ts"] = ts;
    entry["duration_s"] = durationS;
    entry["title"] = title.empty() ? std::string("Assistant session") : title;
    entry["fixed"] = json::array();
    for (const std::string& line : fixed) entry["fixed"].push_back(line);

    return historyStore().update([&](json& entries, JsonFileState) {
        entries.insert(entries.begin(), std::move(entry));
        while (entries.size() > kMaxHistoryEntries) entries.erase(entries.end() - 1);
        return true;
    }) == StoreWrite::Saved;
}

std::string aiHistory() { return dumpCompact(loadAssistantHistory()); }

bool aiHistoryDelete(std::int64_t ts) {
    return historyStore().update([&](json& entries, JsonFileState) {
        json kept = json::array();
        for (json& entry : entries) {
            // Every entry with this ts is removed; entries that are not objects count as ts 0.
            std::int64_t entryTs = entry.is_object() ? jsonInt(entry, "ts", 0) : 0;
            if (entryTs != ts) kept.push_back(std::move(entry));
        }
        entries = std::move(kept);
        return true;
    }) == StoreWrite::Saved;
}

bool aiHistoryClear() {
    return historyStore().update([](json& entries, JsonFileState) {
        entries = json::array();
        return true;
    }) == StoreWrite::Saved;
}

}  // namespace tamsel
