#pragma once
// The conversation history of the assistant screen: "assistant_history.json"
// in the roaming data folder, a compact JSON array, newest entry first, at
// most 200 entries of {"duration_s","fixed","title","ts"}.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamsel {

inline constexpr std::size_t kMaxHistoryEntries = 200;

// Adds one entry at the front (nothing when keep_history is off, or when both
// title and fixed are empty). An empty title is stored as "Assistant session".
// False when it was not stored: a file that is there but cannot be read now
// (another program holds it) is left as it is rather than replaced by the one
// new entry, and a failed write changes nothing either. Every change here is
// one step of the file's store (base/json_store.h), so concurrent changes all
// stay.
bool appendAssistantHistory(std::int64_t ts, std::int32_t durationS, const std::string& title,
                            const std::vector<std::string>& fixed);
// The same with keep_history as the caller read it (a voice turn reads the
// settings once).
bool appendAssistantHistory(bool keepHistory, std::int64_t ts, std::int32_t durationS, const std::string& title,
                            const std::vector<std::string>& fixed);

// The file's array; [] when the file is missing, unreadable, not JSON or not
// an array.
nlohmann::json loadAssistantHistory();

// Replaces the entries. A file that is there but not a JSON array is first
// moved aside to "<name>.bad", so damaged history is never silently
// destroyed; one that cannot be read now is left as it is. False when nothing
// was written.
bool saveAssistantHistory(const nlohmann::json& entries);

// Page commands: the listing as compact JSON text, delete every entry whose
// "ts" (0 when missing) equals ts, and clear to exactly "[]". False when the
// file was not written (also while it cannot be read).
std::string aiHistory();
bool aiHistoryDelete(std::int64_t ts);
bool aiHistoryClear();

}  // namespace tamsel
