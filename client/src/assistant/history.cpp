#include "assistant/history.h"

#include <system_error>

#include "base/app_data.h"
#include "base/file_io.h"
#include "base/settings.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

constexpr char kHistoryFile[] = "assistant_history.json";

enum class FileShape { Missing, Array, Damaged };

json readHistory(const std::filesystem::path& path, FileShape& shape) {
    shape = FileShape::Missing;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return json::array();
    std::string bytes;
    if (!readWholeFile(path, bytes)) {
        // Locked or denied: not damaged, and not ours to move.
        return json::array();
    }
    json value = json::parse(bytes, nullptr, false);
    if (!value.is_array()) {
        shape = FileShape::Damaged;
        return json::array();
    }
    shape = FileShape::Array;
    return value;
}

}  // namespace

std::mutex& historyMutex() {
    static std::mutex m;
    return m;
}

json loadAssistantHistory() {
    FileShape shape;
    return readHistory(appDataPath(kHistoryFile), shape);
}

bool saveAssistantHistory(const json& entries) {
    std::filesystem::path path = appDataPath(kHistoryFile);
    if (path.empty()) return false;
    FileShape shape;
    readHistory(path, shape);
    if (shape == FileShape::Damaged) moveAside(path);
    return writeFileAtomic(path, dumpCompact(entries));
}

void appendAssistantHistory(std::int64_t ts, std::int32_t durationS, const std::string& title,
                            const std::vector<std::string>& fixed) {
    if (!loadAssistantSettings().keep_history) return;
    if (title.empty() && fixed.empty()) return;
    json entry = json::object();
    entry["ts"] = ts;
    entry["duration_s"] = durationS;
    entry["title"] = title.empty() ? std::string("Assistant session") : title;
    entry["fixed"] = json::array();
    for (const std::string& line : fixed) entry["fixed"].push_back(line);

    std::lock_guard lock(historyMutex());
    json entries = loadAssistantHistory();
    entries.insert(entries.begin(), std::move(entry));
    while (entries.size() > kMaxHistoryEntries) entries.erase(entries.end() - 1);
    saveAssistantHistory(entries);
}

std::string aiHistory() {
    std::lock_guard lock(historyMutex());
    return dumpCompact(loadAssistantHistory());
}

void aiHistoryDelete(std::int64_t ts) {
    std::lock_guard lock(historyMutex());
    json entries = loadAssistantHistory();
    json kept = json::array();
    for (json& entry : entries) {
        std::int64_t entryTs = entry.is_object() ? jsonInt(entry, "ts", 0) : 0;
        if (entryTs != ts) kept.push_back(std::move(entry));
    }
    saveAssistantHistory(kept);
}

void aiHistoryClear() {
    std::lock_guard lock(historyMutex());
    saveAssistantHistory(json::array());
}

}  // namespace tamsel
