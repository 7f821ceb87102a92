#pragma once
// What makes reminders happen: the scheduler thread that fires them, and the
// assistant's three reminder tools.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools.h"
#include "base/seam.h"
#include "tools/reminders.h"

namespace tamsel {

inline constexpr std::size_t kMaxReminders = 100;
inline constexpr std::size_t kMaxReminderTextBytes = 240;
// Seconds between two passes of the scheduler.
inline constexpr std::int32_t kReminderPassSeconds = 20;

// Installs onFire, fills an empty store from the file, and starts the
// scheduler (on the thread owner's reminders lane) unless it runs. False, with
// a line in the log, when no thread could be started (the owner is quitting).
bool startReminders(std::function<void(const Reminder&)> onFire);
// Stops the scheduler and waits for it: a pass in progress, and the onFire
// calls it makes, finish first. Does nothing when it does not run. Called from
// onFire itself it only asks the loop to end. The owner's stop at quit ends
// it the same way.
void stopReminders();
bool remindersRunning();

// One pass at now: calls onFire for each due reminder (outside the lock), and
// only once its announcement ran retires it or moves it on, and saves. A
// reminder whose announcement throws stays as it was, for the next pass. The
// scheduler runs it; tests call it with a chosen time.
void reminderSchedulerPass(std::int64_t now);

// The tools' work; each returns the sentence to say.
std::string reminderCreate(const std::string& text, const std::string& kind, std::int32_t hour,
                           std::int32_t minute, std::int32_t weekday, std::int32_t inMinutes);
std::string reminderList();
std::string reminderCancel(const std::string& query);
// The id equals the query, or the non-empty lower-cased query occurs in the
// lower-cased text.
bool reminderMatches(const std::string& query, const std::string& lowerQuery, const Reminder& r);

// The milliseconds-since-boot tick that ids are made from: the system's
// monotonic clock unless a test installs its own.
using ReminderClockPort = std::function<std::uint64_t()>;
Seam<ReminderClockPort>& reminderClockSeam();

namespace ToolRegistry {
// reminder.create, reminder.list, reminder.cancel.
void registerReminderTools();
}  // namespace ToolRegistry

}  // namespace tamsel
