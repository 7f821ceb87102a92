#include "tools/reminder_tools.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stop_token>

#include "base/clock.h"
#include "base/log.h"
#include "base/owned_threads.h"
#include "base/text.h"
#include "tools/arg_words.h"

namespace tamsel {
namespace {

using nlohmann::json;

// The scheduler's life. Start and stop take turns on startStop, so a stop
// never waits for a thread that a concurrent start is still making. The
// sleep between passes waits on `changed`, which a stop (the caller's or the
// owner's at quit) wakes; a stop waits on it for the loop to end.
struct Lifecycle {
    std::mutex startStop;
    std::mutex lock;  // running and alive, with `changed`
    std::condition_variable changed;
    bool running = false;  // the loop goes on
    bool alive = false;    // the loop's thread has not ended
};

Lifecycle& lifecycle() {
    static Lifecycle l;
    return l;
}

// Set on the scheduler thread: a stop asked for from inside onFire cannot
// wait for the thread it runs on.
thread_local bool onSchedulerThread = false;

void askLoopToEnd() {
    auto& l = lifecycle();
    {
        std::lock_guard hold(l.lock);
        l.running = false;
    }
    l.changed.notify_all();
}

bool loopGoesOn() {
    auto& l = lifecycle();
    std::lock_guard hold(l.lock);
    return l.running;
}

void reminderSchedulerLoop(std::stop_token quit) {
    onSchedulerThread = true;
    auto& l = lifecycle();
    std::stop_callback wake(quit, [] { askLoopToEnd(); });
    while (loopGoesOn()) {
        try {
            // A file that could not be read at the start is tried again.
            ensureRemindersFileRead();
            reminderSchedulerPass(nowUnixSeconds());
        } catch (...) {
            logCaught("reminders", "a pass failed; the next one tries again");
        }
        std::unique_lock hold(l.lock);
        l.changed.wait_for(hold, std::chrono::seconds(kReminderPassSeconds), [&] { return !l.running; });
    }
    {
        std::lock_guard hold(l.lock);
        l.alive = false;
    }
    l.changed.notify_all();
}

std::uint64_t currentTicks() { return reminderClockSeam().get()(); }

std::atomic<std::uint32_t>& idCounter() {
    static std::atomic<std::uint32_t> counter{0};
    return counter;
}

std::string makeReminderId() {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "r%llu-%u", static_cast<unsigned long long>(currentTicks()),
                  static_cast<unsigned>(idCounter().fetch_add(1)));
    return buffer;
}

// A string argument, or nothing: another type counts as absent.
const std::string* stringArg(const json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A whole-number argument held inside 32 bits (fractions cut toward zero);
// false when it is there but not a number.
bool int32Arg(const json& args, const char* key, std::int32_t def, std::int32_t& out) {
    out = def;
    if (!args.is_object()) return true;
    auto it = args.find(key);
    if (it == args.end()) return true;
    if (!it->is_number()) return false;
    out = static_cast<std::int32_t>(clampInt(jsonInt(args, key, def), std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max()));
    return true;
}

ToolResult spoken(bool ok, const std::string& sentence) {
    ToolResult r;
    r.ok = ok;
    r.detail = sentence;
    r.say = sentence;
    return r;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// How often a reminder fires, and on which day a weekly one does: read once
// for the handler, its question and its refusal.
constexpr WordMeaning<std::string_view> kKindWords[] = {{"once", "once"}, {"daily", "daily"}, {"weekly", "weekly"}};
constexpr const char* kKindRefusal = "I can set a reminder for once, every day or every week";
constexpr const char* kWeekdayRefusal = "I need a day of the week for that, like Monday";

std::optional<std::string_view> reminderKindArg(const json& args) { return argMeaning(args, "kind", "once", kKindWords); }

// The day asked for: -1 when none is (Sunday for a weekly reminder); none for
// a value that names no day.
std::optional<std::int32_t> reminderWeekdayArg(const json& args) {
    if (!args.is_object()) return -1;
    auto it = args.find("weekday");
    if (it == args.end() || it->is_null()) return -1;
    const std::int32_t day = parseWeekday(*it);
    if (day < 0) return std::nullopt;
    return day;
}

std::string reminderCreateRefusal(const json& args) {
    if (!reminderKindArg(args)) return kKindRefusal;
    if (!reminderWeekdayArg(args)) return kWeekdayRefusal;
    return {};
}

std::vector<std::string> weekdayWords() {
    std::vector<std::string> words;
    for (const char* day : {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"}) {
        words.emplace_back(day);
        words.emplace_back(std::string(day, 3));
    }
    for (char d = '0'; d <= '6'; ++d) words.emplace_back(1, d);
    return words;
}

ToolResult reminderCreateTool(const json& args) {
    if (std::string refused = reminderCreateRefusal(args); !refused.empty()) return spoken(false, refused);
    std::string text;
    if (const std::string* t = stringArg(args, "text"))
        text = *t;
    else if (const std::string* m = stringArg(args, "message"))
        text = *m;
    std::int32_t hour = 9, minute = 0, inMinutes = 0;
    for (auto [key, def, out] : {std::tuple{"hour", 9, &hour}, std::tuple{"minute", 0, &minute},
                                 std::tuple{"in_minutes", 0, &inMinutes}})
        if (!int32Arg(args, key, def, *out)) return spoken(false, std::string(key) + " must be a number");
    const std::string answer = reminderCreate(text, std::string(*reminderKindArg(args)), hour, minute,
                                              *reminderWeekdayArg(args), inMinutes);
    return spoken(startsWith(answer, "Okay"), answer);
}

ToolResult reminderListTool(const json&) { return spoken(true, reminderList()); }

ToolResult reminderCancelTool(const json& args) {
    std::string query;
    if (const std::string* id = stringArg(args, "id"))
        query = *id;
    else if (const std::string* t = stringArg(args, "text"))
        query = *t;
    const std::string answer = reminderCancel(query);
    return spoken(startsWith(answer, "Done"), answer);
}

// The question before a reminder is set: what and when, read as the handler
// reads them.
std::string reminderCreateQuestion(const json& args) {
    std::string text;
    if (const std::string* t = stringArg(args, "text"))
        text = *t;
    else if (const std::string* m = stringArg(args, "message"))
        text = *m;
    std::int32_t hour = 9, minute = 0, inMinutes = 0;
    int32Arg(args, "hour", 9, hour);
    int32Arg(args, "minute", 0, minute);
    int32Arg(args, "in_minutes", 0, inMinutes);
    if (std::string refused = reminderCreateRefusal(args); !refused.empty()) return refused;
    Reminder r;
    r.kind = std::string(*reminderKindArg(args));
    r.hour = std::clamp(hour, 0, 23);
    r.minute = std::clamp(minute, 0, 59);
    r.weekday = std::clamp(*reminderWeekdayArg(args), 0, 6);
    std::string when;
    if (r.kind != "once")
        when = describeReminderSchedule(r);
    else if (inMinutes > 0)
        when = inMinutes == 1 ? "in a minute" : "in " + std::to_string(inMinutes) + " minutes";
    else
        when = "at " + formatReminderClock(r.hour, r.minute);
    return (text.empty() ? "want me to set a reminder " : "want me to remind you to " + text + " ") + when + "?";
}

// Names the reminder the handler would take away: the same lookup, by id or
// by words of its text.
std::string reminderCancelQuestion(const json& args) {
    std::string query;
    if (const std::string* id = stringArg(args, "id"))
        query = *id;
    else if (const std::string* t = stringArg(args, "text"))
        query = *t;
    const std::string lowerQuery = lowerAscii(query);
    const std::string text = reminderStore().with([&](const ReminderStore& store) {
        for (const Reminder& r : store.reminders)
            if (reminderMatches(query, lowerQuery, r)) return r.text;
        return std::string();
    });
    return text.empty() ? "want me to cancel that reminder?" : "want me to cancel the reminder to " + text + "?";
}

}  // namespace

Seam<ReminderClockPort>& reminderClockSeam() {
    // The monotonic clock counts from the system's start on both builds.
    static Seam<ReminderClockPort> seam{
        ReminderClockPort{[] { return static_cast<std::uint64_t>(steadyMilliseconds()); }}};
    return seam;
}

bool startReminders(std::function<void(const Reminder&)> onFire) {
    auto& l = lifecycle();
    std::lock_guard turn(l.startStop);
    reminderStore().with([&](ReminderStore& store) { store.onFire = std::move(onFire); });
    ensureRemindersFileRead();
    {
        std::unique_lock hold(l.lock);
        if (l.running) return true;
        if (l.alive && onSchedulerThread) {
            // Stopped and started again from inside its own onFire: the loop
            // simply goes on.
            l.running = true;
            return true;
        }
        // A loop asked to end from inside its own onFire may not have ended yet.
        l.changed.wait(hold, [&] { return !l.alive; });
        l.running = true;
        l.alive = true;
    }
    if (startOwnedThread(ThreadLane::Reminders, "reminder scheduler", reminderSchedulerLoop)) return true;
    {
        std::lock_guard hold(l.lock);
        l.running = false;
        l.alive = false;
    }
    logEvent("reminders", "the scheduler did not start");
    return false;
}

void stopReminders() {
    if (onSchedulerThread) {
        askLoopToEnd();
        return;  // the loop ends after this pass
    }
    auto& l = lifecycle();
    std::lock_guard turn(l.startStop);
    askLoopToEnd();
    std::unique_lock hold(l.lock);
    l.changed.wait(hold, [&] { return !l.alive; });
}

bool remindersRunning() { return loopGoesOn(); }

namespace {

// The same reminder as the one handed to onFire, still due: the list may
// have changed while it was being announced (a cancel, a new one).
bool sameDueReminder(const Reminder& stored, const Reminder& announced) {
    return !stored.done && stored.id == announced.id && stored.text == announced.text &&
           stored.kind == announced.kind && stored.next_fire == announced.next_fire;
}

// Retires an announced reminder (with any left marked done), or moves a
// repeating one on; true when the list changed.
bool retireAnnounced(const Reminder& announced, std::int64_t now) {
    return reminderStore().with([&](ReminderStore& store) {
        auto it = std::find_if(store.reminders.begin(), store.reminders.end(),
                               [&](const Reminder& r) { return sameDueReminder(r, announced); });
        if (it == store.reminders.end()) return false;
        if (it->kind == "daily" || it->kind == "weekly")
            it->next_fire = computeNextFire(it->kind, it->hour, it->minute, it->weekday, 0, now + 60);
        else
            it->done = true;
        std::erase_if(store.reminders, [](const Reminder& r) { return r.done; });
        return true;
    });
}

}  // namespace

void reminderSchedulerPass(std::int64_t now) {
    std::vector<Reminder> due;
    std::function<void(const Reminder&)> onFire;
    reminderStore().with([&](const ReminderStore& store) {
        for (const auto& r : store.reminders)
            if (!r.done && r.next_fire >= 1 && r.next_fire <= now) due.push_back(r);
        onFire = store.onFire;
    });
    for (const auto& r : due) {
        if (onFire) {
            try {
                onFire(r);
            } catch (...) {
                // Kept as it is: the next pass announces it again.
                logCaught("reminders", "an announcement failed; the reminder waits for the next pass");
                continue;
            }
        }
        // Saved one by one: a quit during a later announcement does not
        // bring back one already said.
        if (retireAnnounced(r, now)) saveReminders();
    }
}

std::string reminderCreate(const std::string& text, const std::string& kind, std::int32_t hour,
                           std::int32_t minute, std::int32_t weekday, std::int32_t inMinutes) {
    if (text.empty()) return "I need to know what to remind you about.";
    Reminder r;
    r.id = makeReminderId();
    r.text = cutUtf8(text, kMaxReminderTextBytes);
    r.kind = kind == "daily" || kind == "weekly" ? kind : "once";
    r.hour = std::clamp(hour, 0, 23);
    r.minute = std::clamp(minute, 0, 59);
    r.weekday = r.kind == "weekly" ? std::clamp(weekday, 0, 6) : -1;
    r.next_fire = computeNextFire(r.kind, r.hour, r.minute, r.weekday, inMinutes, nowUnixSeconds());
    reminderStore().with([&](ReminderStore& store) {
        store.reminders.push_back(r);
        if (store.reminders.size() > kMaxReminders) store.reminders.erase(store.reminders.begin());
    });
    saveReminders();
    return "Okay, I'll remind you to " + r.text + " " + describeReminderSchedule(r) + ".";
}

std::string reminderList() {
    std::vector<Reminder> list = reminderStore().with([](const ReminderStore& store) { return store.reminders; });
    std::erase_if(list, [](const Reminder& r) { return r.done; });
    if (list.empty()) return "You don't have any reminders set right now.";
    std::string sentence =
        list.size() == 1 ? "You have one reminder: " : "You have " + std::to_string(list.size()) + " reminders: ";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) sentence += "; ";
        sentence += list[i].text + " " + describeReminderSchedule(list[i]);
    }
    return sentence + ".";
}

bool reminderMatches(const std::string& query, const std::string& lowerQuery, const Reminder& r) {
    // An empty query names nothing, not a reminder that came without an id.
    if (!query.empty() && r.id == query) return true;
    return !lowerQuery.empty() && lowerAscii(r.text).find(lowerQuery) != std::string::npos;
}

std::string reminderCancel(const std::string& query) {
    std::string text;
    {
        auto store = reminderStore().lock();
        auto& list = store->reminders;
        const std::string lowerQuery = lowerAscii(query);
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const Reminder& r) { return reminderMatches(query, lowerQuery, r); });
        if (it == list.end()) return "I couldn't find a reminder like that.";
        text = it->text;
        list.erase(it);
    }
    saveReminders();
    return "Done, I've canceled the reminder to " + text + ".";
}

namespace ToolRegistry {

void registerReminderTools() {
    add({"reminder.create", 0, false, "", reminderCreateTool, {}, reminderCreateQuestion, reminderCreateRefusal,
         {argChoice("kind", kKindWords), {"weekday", weekdayWords()}}});
    add({"reminder.list", 0, false, "", reminderListTool, {},
         [](const json&) { return std::string("want me to read you your reminders?"); }});
    add({"reminder.cancel", 0, false, "", reminderCancelTool, {}, reminderCancelQuestion});
}

}  // namespace ToolRegistry

}  // namespace tamsel
