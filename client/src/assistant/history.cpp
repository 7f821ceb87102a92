#include "assistant/history.h"

#include "base/app_data.h"
#include "base/settings.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

constexpr char kHistoryFile[] = "assistant_history.json";

// The entries with the file's state; a file that is there but cannot be read
// now must not be written over.
json readHistory(JsonFileState& state) { return readJsonArrayFile(appDataPath(kHistoryFile), state); }

bool writeHistory(const json& entries) { return saveJsonArrayFile(appDataPath(kHistoryFile), entries); }

}  // namespace

std::mutex& historyMutex() {
    static std::mutex m;
    return m;
}

json loadAssistantHistory() {
    JsonFileState state;
    return readHistory(state);
}

bool saveAssistantHistory(const json& entries) { return writeHistory(entries); }

bool appendAssistantHistory(std::int64_t ts, std::int32_t durationS, const std::string& title,
                            const std::vector<std::string>& fixed) {
    if (!loadAssistantSettings().keep_history) return true;
    if (title.empty() && fixed.empty()) return true;
    json entry = json::object();
    entry["ts"] = ts;
    entry["duration_s"] = durationS;
    entry["title"] = title.empty() ? std::string("Assistant session") : title;
    entry["fixed"] = json::array();
    for (const std::string& line : fixed) entry["fixed"].push_back(line);

    std::lock_guard lock(historyMutex());
    JsonFileState state;
    json entries = readHistory(state);
    if (state == JsonFileState::Unreadable) return false;
    entries.insert(entries.begin(), std::move(entry));
    while (entries.size() > kMaxHistoryEntries) entries.erase(entries.end() - 1);
    return writeHistory(entries);
}

std::string aiHistory() {
    std::lock_guard lock(historyMutex());
    return dumpCompact(loadAssistantHistory());
}

bool aiHistoryDelete(std::int64_t ts) {
    std::lock_guard lock(historyMutex());
    JsonFileState state;
    json entries = readHistory(state);
    if (state == JsonFileState::Unreadable) return false;
    json kept = json::array();
    for (json& entry : entries) {
        std::int64_t entryTs = entry.is_object() ? jsonInt(entry, "ts", 0) : 0;
        if (entryTs != ts) kept.push_back(std::move(entry));
    }
    return writeHistory(kept);
}

bool aiHistoryClear() {
    std::lock_guard lock(historyMutex());
    // Clearing keeps nothing of the file, so an unreadable one may go too.
    return writeHistory(json::array());
}

}  // namespace tamsel
