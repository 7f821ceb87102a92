#pragma once
// A fresh reminder store for one test: its own data folder, a fixed clock and
// tick source, no callbacks, and the scheduler stopped again at the end even
// when an assertion failed.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/clock.h"
#include "support/temp_dir.h"
#include "tools/reminder_tools.h"
#include "tools/reminders.h"

namespace tamsel::test {

inline void clearReminderCallbacks() {
    reminderStore().with([](ReminderStore& store) {
        store.onFire = nullptr;
        store.onChanged = nullptr;
    });
}

class ScopedReminders {
public:
    explicit ScopedReminders(std::int64_t now = 1'800'000'000) : now_(now) {
        stopReminders();
        resetReminderStore();
        clearReminderCallbacks();
        setClock([this] { return now_.load(); });
    }
    ~ScopedReminders() {
        stopReminders();
        clearReminderCallbacks();
        resetReminderStore();
        setClock({});
    }
    ScopedReminders(const ScopedReminders&) = delete;
    ScopedReminders& operator=(const ScopedReminders&) = delete;

    void setNow(std::int64_t now) { now_ = now; }
    std::filesystem::path file() const { return data_.file("reminders.json"); }
    const std::filesystem::path& folder() const { return data_.path(); }

private:
    std::atomic<std::int64_t> now_;
    ScopedSeam<ReminderClockPort> ticks_{reminderClockSeam(), [] { return std::uint64_t{5348220}; }};
    ScopedAppData data_;
};

inline std::vector<Reminder> storedReminders() {
    return reminderStore().with([](const ReminderStore& store) { return store.reminders; });
}

inline void putReminders(std::vector<Reminder> list) {
    reminderStore().with([&](ReminderStore& store) { store.reminders = std::move(list); });
}

#ifndef _WIN32
// The time zone of the process for the scope's length (the host build reads
// the TZ variable; the names are the system's zone files).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> old_;
};
#endif

// Unix seconds of a local wall-clock time in the current zone.
inline std::int64_t localUnix(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

}  // namespace tamsel::test
