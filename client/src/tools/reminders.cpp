/*
 * Keeps the reminder list in a guarded in-memory store and mirrors it into a JSON file under app
 * data. The file is read at most once per run and its entries are merged in front of the store's
 * own, with the store's copy winning on a shared id. saveReminders snapshots the store under a
 * save mutex, writes the file, and then calls the store's onChanged outside that mutex.
 * computeNextFire turns a kind, clock time and weekday into a Unix second in local time, and the
 * describing helpers turn a reminder back into a spoken phrase.
 */
#include "tools/reminders.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>

#include "base/app_data.h"
#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_store.h"
#include "base/file_io.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

constexpr const char* kRemindersFile = "reminders.json";

// The one pair through which the list reaches its file. A short list a
// person may open and correct by hand: indented by two spaces.
JsonStore reminderFile(const std::filesystem::path& path) { return {path, JsonKind::Object, 2}; }

// The file's state goes back through state, and the parsed value is moved out of the read result.
json readReminderFile(const std::filesystem::path& path, JsonFileState& state) {
    JsonRead file = reminderFile(path).read();
    state = file.state;
    return std::move(file.value);
}

// The update replaces the whole stored value with object; the result is whatever storeWriteOk
// makes of that write.
bool writeReminderFile(const std::filesystem::path& path, const json& object) {
    return storeWriteOk(reminderFile(path).update([&](json& value, JsonFileState) {
        value = object;
        return true;
    }));
}

// One save at a time, from snapshot to written file, so a slower writer never
// puts an older list over a newer one. Never the store's own lock: a save
// holds this one across the write.
std::mutex& saveMutex() {
    static std::mutex m;
    return m;
}

// The number is clamped into 32 bits rather than wrapped: 5000000000 becomes 2147483647.
std::int32_t int32Field(const json& object, const char* key, std::int32_t def) {
    return static_cast<std::int32_t>(clampInt(jsonInt(object, key, def), std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max()));
}

// The file's "reminders" array, or nothing: shaped is false when the file is
// an object that does not hold one.
std::vector<Reminder> remindersOf(const json& file, bool& shaped) {
    std::vector<Reminder> list;
    auto it = file.find("reminders");
    // Elements that are not objects are skipped, so one bad entry does not lose the rest.
    shaped = it != file.end() && it->is_array();
    if (!shaped) return list;
    for (const json& element : *it)
        if (element.is_object()) list.push_back(reminderFromJson(element));
    return list;
}

// Both variants fill the caller's tm rather than a shared static one, so concurrent callers do not
// clash.
bool localTime(std::int64_t t, std::tm& out) {
    const std::time_t tt = static_cast<std::time_t>(t);
#ifdef _WIN32
    return localtime_s(&out, &tt) == 0;
#else
    return localtime_r(&tt, &out) != nullptr;
#endif
}

// Indexed like tm_wday, with 0 as Sunday.
const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Puts the file's reminders in front of the store's own; the caller holds the
// save lock.
void mergeFileIntoStore(std::vector<Reminder> fromFile) {
    // Example: the store holds r1 and the file holds r1 and r2, giving r2 then the store's r1.
    // File entries with an empty id are always kept.
    auto store = reminderStore().lock();
    std::set<std::string> ids;
    for (const auto& r : store->reminders)
        if (!r.id.empty()) ids.insert(r.id);
    std::erase_if(fromFile, [&](const Reminder& r) { return !r.id.empty() && ids.contains(r.id); });
    fromFile.insert(fromFile.end(), std::make_move_iterator(store->reminders.begin()),
                    std::make_move_iterator(store->reminders.end()));
    store->reminders = std::move(fromFile);
    // Later calls see this and skip the file.
    store->fileRead = true;
}

// Reads the file once per run; the caller holds the save lock. False while
// it cannot be read.
bool readFileOnce(const std::filesystem::path& path) {
    if (reminderStore().with([](const ReminderStore& store) { return store.fileRead; })) return true;
    // With no app-data location there is no file to merge, so the store is marked read and saves
    // go ahead; writeRemindersFile then returns false.
    if (path.empty()) {
        mergeFileIntoStore({});
        return true;
    }
    JsonFileState state;
    json file = readReminderFile(path, state);
    // fileRead stays false, so the next call tries again, and saveReminders does not write over a
    // file whose entries were never merged.
    if (state == JsonFileState::Unreadable) return false;
    // shaped is not checked here: a file of another shape simply contributes no reminders.
    bool shaped = false;
    mergeFileIntoStore(remindersOf(file, shaped));
    return true;
}

}  // namespace

Guarded<ReminderStore>& reminderStore() {
    static Guarded<ReminderStore> store;
    return store;
}

std::filesystem::path remindersFilePath() { return appDataPath(kRemindersFile); }

json reminderToJson(const Reminder& r) {
    return {{"id", r.id},           {"text", r.text},           {"kind", r.kind},
            {"hour", r.hour},       {"minute", r.minute},       {"weekday", r.weekday},
            {"next_fire", r.next_fire}, {"done", r.done}};
}

Reminder reminderFromJson(const json& object) {
    Reminder r;
    r.id = jsonString(object, "id", r.id);
    r.text = jsonString(object, "text", r.text);
    r.kind = jsonString(object, "kind", r.kind);
    r.hour = int32Field(object, "hour", r.hour);
    r.minute = int32Field(object, "minute", r.minute);
    r.weekday = int32Field(object, "weekday", r.weekday);
    // next_fire is read as a full 64-bit value, unlike the clamped 32-bit fields.
    r.next_fire = jsonInt(object, "next_fire", r.next_fire);
    r.done = jsonBool(object, "done", r.done);
    return r;
}

// Reads the file afresh, regardless of the store and of fileRead.
std::vector<Reminder> loadReminders() {
    const auto path = remindersFilePath();
    if (path.empty()) return {};
    JsonFileState state;
    json file = readReminderFile(path, state);
    bool shaped = false;
    return remindersOf(file, shaped);
}

bool writeRemindersFile(const std::vector<Reminder>& list) {
    const auto path = remindersFilePath();
    if (path.empty()) return false;
    JsonFileState state;
    json file = readReminderFile(path, state);
    // Starts true so that only an object lacking a "reminders" array is moved aside here.
    bool shaped = true;
    if (state == JsonFileState::Object) remindersOf(file, shaped);
    // The writer below moves anything but an object aside itself; an object
    // of another shape is still someone's data.
    if (!shaped) moveAside(path);
    json array = json::array();
    for (const auto& r : list) array.push_back(reminderToJson(r));
    // The whole file becomes one object holding only "reminders".
    return writeReminderFile(path, json{{"reminders", std::move(array)}});
}

void ensureRemindersFileRead() {
    std::lock_guard save(saveMutex());
    readFileOnce(remindersFilePath());
}

void saveReminders() {
    std::vector<Reminder> snapshot;
    std::function<void(const std::vector<Reminder>&)> onChanged;
    {
        std::lock_guard save(saveMutex());
        const auto path = remindersFilePath();
        // Even when mayWrite is false, the snapshot is still taken and onChanged still runs; only
        // the file is left alone.
        const bool mayWrite = readFileOnce(path);
        {
            auto store = reminderStore().lock();
            snapshot = store->reminders;
            onChanged = store->onChanged;
        }
        // The write runs under the save mutex but not the store lock, so tools can keep using the
        // store meanwhile.
        if (mayWrite) writeRemindersFile(snapshot);
    }
    // This runs outside the save mutex, so onChanged may call saveReminders again without
    // deadlocking on it.
    if (onChanged) onChanged(snapshot);
}

std::vector<Reminder> parseReminderList(const std::string& text) {
    std::vector<Reminder> list;
    json value = parseJson(text);
    // Only a top-level array is taken; anything else gives an empty list.
    if (!value.is_array()) return list;
    for (const json& element : value)
        if (element.is_object()) list.push_back(reminderFromJson(element));
    return list;
}

void importReminders(const std::vector<Reminder>& list) {
    bool added = false;
    {
        auto store = reminderStore().lock();
        // Imports only into an empty store.
        if (!store->reminders.empty() || list.empty()) return;
        const std::int64_t now = nowUnixSeconds();
        for (Reminder r : list) {
            // Repeating reminders get a fresh next_fire, while once reminders already due or of an
            // unknown kind are dropped.
            if (r.kind == "daily" || r.kind == "weekly") {
                r.next_fire = computeNextFire(r.kind, r.hour, r.minute, r.weekday, 0, now);
            } else if (r.kind != "once" || r.next_fire <= now) {
                continue;
            }
            store->reminders.push_back(std::move(r));
            added = true;
        }
    }
    // This runs after the store lock is released, because saveReminders takes the save lock and
    // then the store lock itself.
    if (added) saveReminders();
}

std::int64_t computeNextFire(const std::string& kind, std::int32_t hour, std::int32_t minute, std::int32_t weekday,
                             std::int32_t inMinutes, std::int64_t now) {
    // A delay wins over the clock time: in 15 minutes gives now + 900.
    if (inMinutes > 0) return now + 60 * static_cast<std::int64_t>(inMinutes);
    std::tm base{};
    if (!localTime(now, base)) return now + 86400;
    base.tm_hour = std::clamp(hour, 0, 23);
    base.tm_min = std::clamp(minute, 0, 59);
    base.tm_sec = 0;
    const bool weekly = kind == "weekly" && weekday >= 0;
    // Offsets 0 to 8 cover any weekday even when today's time has passed. For weekly Monday 9:00
    // at Monday 10:00, offset 0 is past, offsets 1 to 6 fall on the wrong day, and offset 7 is
    // chosen.
    for (int offset = 0; offset <= 8; ++offset) {
        std::tm candidate = base;
        // mktime normalises an overflowing day, for example the 31st plus one, into the next
        // month.
        candidate.tm_mday += offset;
        // Each candidate day finds its own daylight-saving state: now's flag
        // would put 09:00 at 10:00 on the far side of a change.
        candidate.tm_isdst = -1;
        const std::time_t t = std::mktime(&candidate);
        if (t == static_cast<std::time_t>(-1)) continue;
        if (static_cast<std::int64_t>(t) <= now) continue;
        if (weekly && candidate.tm_wday != weekday) continue;
        return static_cast<std::int64_t>(t);
    }
    // Reached only when every candidate failed or was skipped.
    return now + 86400;
}

std::string formatReminderClock(std::int32_t hour, std::int32_t minute) {
    // Out-of-range values (a hand-edited file) are said as the time they fire.
    hour = std::clamp(hour, 0, 23);
    minute = std::clamp(minute, 0, 59);
    // For example, 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
    const int h12 = hour % 12 == 0 ? 12 : hour % 12;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d %s", h12, minute, hour < 12 ? "AM" : "PM");
    return buffer;
}

std::string describeReminderSchedule(const Reminder& r) {
    if (r.kind == "daily") return "every day at " + formatReminderClock(r.hour, r.minute);
    if (r.kind == "weekly") {
        // A weekday outside 0 to 6 is said as "every week at".
        const std::string day = r.weekday >= 0 && r.weekday <= 6 ? kDayNames[r.weekday] : "week";
        return "every " + day + " at " + formatReminderClock(r.hour, r.minute);
    }
    const std::int64_t now = nowUnixSeconds();
    std::tm f{}, n{};
    if (!localTime(r.next_fire, f) || !localTime(now, n)) return "at " + formatReminderClock(r.hour, r.minute);
    // The clock comes from next_fire rather than from hour and minute, so an in-minutes reminder
    // is said at its real time.
    std::string phrase = "at " + formatReminderClock(f.tm_hour, f.tm_min);
    if (f.tm_year == n.tm_year && f.tm_yday == n.tm_yday) return phrase;
    // 172800 seconds is 48 hours: anything at least that far off names the weekday, and anything
    // nearer that is not today is "tomorrow".
    if (r.next_fire - now >= 172800) return phrase + " on " + kDayNames[std::clamp(f.tm_wday, 0, 6)];
    return phrase + " tomorrow";
}

std::int32_t parseWeekday(const json& value) {
    // Unsigned values above 6 give -1; negative numbers take the signed branch below.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= 6 ? static_cast<std::int32_t>(value.get<std::uint64_t>()) : -1;
    if (value.is_number_integer()) {
        const std::int64_t day = value.get<std::int64_t>();
        return day >= 0 && day <= 6 ? static_cast<std::int32_t>(day) : -1;
    }
    if (!value.is_string()) return -1;
    const std::string day = lowerAscii(value.get<std::string>());
    if (day.size() == 1 && day[0] >= '0' && day[0] <= '6') return day[0] - '0';
    for (int i = 0; i < 7; ++i) {
        const std::string name = lowerAscii(kDayNames[i]);
        // "mon", "tues", "wednes", "friday", "fridays".
        if ((day.size() >= 3 && name.rfind(day, 0) == 0) || day == name + "s") return i;
    }
    return -1;
}

void resetReminderStore() {
    // The save mutex is taken before the store lock, the same order saveReminders uses.
    std::lock_guard save(saveMutex());
    auto store = reminderStore().lock();
    store->reminders.clear();
    // Clearing fileRead makes the next ensure or save read the file again.
    store->fileRead = false;
}

}  // namespace tamsel
