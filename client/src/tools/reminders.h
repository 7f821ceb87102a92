#pragma once
// Spoken reminders: the record, the one process-wide list with its
// callbacks, the file the list survives restarts in, and the time rules
// (when a reminder fires next, how its schedule is said). Hours, minutes and
// weekdays are local time; every instant is Unix seconds.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/guarded.h"

namespace tamsel {

struct Reminder {
    std::string id;
    std::string text;
    std::string kind = "once";  // "once", "daily", "weekly"; anything else acts as "once"
    std::int32_t hour = 9;
    std::int32_t minute = 0;
    std::int32_t weekday = -1;  // 0 Sunday .. 6 Saturday; -1 any day
    std::int64_t next_fire = 0;  // below 1: never fires
    bool done = false;
};

struct ReminderStore {
    std::vector<Reminder> reminders;  // insertion order
    std::function<void(const Reminder&)> onFire;
    std::function<void(const std::vector<Reminder>&)> onChanged;
    // The file has been read (or found missing or damaged) in this run. Until
    // then a save first reads it, so a file that was locked at start-up is not
    // replaced by a list that never saw it.
    bool fileRead = false;
};

// The one list of the process, reached under its lock: held for in-memory
// work only, never across a file write, a callback, or a thread start or stop.
Guarded<ReminderStore>& reminderStore();

// reminders.json in the application-data folder; empty when there is none.
std::filesystem::path remindersFilePath();

nlohmann::json reminderToJson(const Reminder& r);
// Each field from its key; a missing key or a value of the wrong type gives
// the field's default.
Reminder reminderFromJson(const nlohmann::json& object);

// The file's list; empty for a missing, unreadable, damaged or wrongly shaped
// file. Non-object elements are skipped.
std::vector<Reminder> loadReminders();
// Writes {"reminders": [...]} atomically (a damaged or wrongly shaped file is
// moved aside first). Used by saveReminders, under its lock.
bool writeRemindersFile(const std::vector<Reminder>& list);
// Snapshots the list and writes it under one save lock, then calls onChanged
// with the snapshot. A file not yet read is read and merged first; one that
// cannot be read is left alone.
void saveReminders();
// Reads the file into the store once, when that has not happened yet: its
// reminders go in front of the ones the store already holds (those with an id
// already present are skipped). Used at start and before every save.
void ensureRemindersFileRead();

// The service's reminder list: a JSON array of reminder objects; anything
// else gives an empty list.
std::vector<Reminder> parseReminderList(const std::string& text);
// Seeds an empty store from the service; a non-empty local list wins.
void importReminders(const std::vector<Reminder>& list);

// When a reminder of this kind fires next, strictly after now.
std::int64_t computeNextFire(const std::string& kind, std::int32_t hour, std::int32_t minute, std::int32_t weekday,
                             std::int32_t inMinutes, std::int64_t now);
// "9:05 AM", "12:00 AM", "9:00 PM".
std::string formatReminderClock(std::int32_t hour, std::int32_t minute);
// "every day at 9:00 AM", "every Sunday at 10:00 AM", "at 7:15 PM tomorrow".
std::string describeReminderSchedule(const Reminder& r);
// A whole number 0..6 (0 Sunday), also as text, or a day's name in any case: whole, as a
// plural ("mondays"), or its first three letters or more ("tue", "thurs");
// -1 for anything else, which names no day.
std::int32_t parseWeekday(const nlohmann::json& value);

// Empties the list and forgets that the file was read; keeps the callbacks
// and the scheduler as they are. For tests.
void resetReminderStore();

}  // namespace tamsel
