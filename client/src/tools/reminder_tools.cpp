#include "tools/reminder_tools.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>

#include "base/clock.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Start and stop happen under one lock, so a disarm never joins a thread
// handle that a concurrent start is still writing. The sleep between passes
// waits on a condition variable that the stop wakes.
struct Lifecycle {
    std::mutex mutex;
    std::mutex sleepMutex;
    std::condition_variable wake;
};

Lifecycle& lifecycle() {
    static Lifecycle l;
    return l;
}

// Set on the scheduler thread: a stop asked for from inside onFire cannot
// join the thread it runs on.
thread_local bool onSchedulerThread = false;

struct TickSlot {
    std::mutex mutex;
    std::function<std::uint64_t()> ticks;
};

TickSlot& tickSlot() {
    static TickSlot s;
    return s;
}

std::uint64_t currentTicks() {
    std::function<std::uint64_t()> ticks;
    {
        std::lock_guard lock(tickSlot().mutex);
        ticks = tickSlot().ticks;
    }
    if (ticks) return ticks();
    // The monotonic clock counts from the system's start on both builds.
    return static_cast<std::uint64_t>(steadyMilliseconds());
}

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

void wakeScheduler() {
    { std::lock_guard lock(lifecycle().sleepMutex); }
    lifecycle().wake.notify_all();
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

ToolResult reminderCreateTool(const json& args) {
    std::string text;
    if (const std::string* t = stringArg(args, "text"))
        text = *t;
    else if (const std::string* m = stringArg(args, "message"))
        text = *m;
    std::int32_t hour = 9, minute = 0, inMinutes = 0;
    for (auto [key, def, out] : {std::tuple{"hour", 9, &hour}, std::tuple{"minute", 0, &minute},
                                 std::tuple{"in_minutes", 0, &inMinutes}})
        if (!int32Arg(args, key, def, *out)) return spoken(false, std::string(key) + " must be a number");
    std::int32_t weekday = -1;
    if (args.is_object() && args.contains("weekday")) weekday = parseWeekday(args.at("weekday"));
    const std::string answer =
        reminderCreate(text, jsonString(args, "kind", "once"), hour, minute, weekday, inMinutes);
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

}  // namespace

void setReminderTickSource(std::function<std::uint64_t()> ticks) {
    std::lock_guard lock(tickSlot().mutex);
    tickSlot().ticks = std::move(ticks);
}

void startReminders(std::function<void(const Reminder&)> onFire) {
    auto& store = reminderStoreInstance();
    std::lock_guard life(lifecycle().mutex);
    {
        std::lock_guard lock(remindersMutex());
        store.onFire = std::move(onFire);
    }
    ensureRemindersFileRead();
    if (store.running) return;
    // A loop ended from inside its own onFire has not been joined yet.
    if (store.thread.joinable()) store.thread.join();
    store.running = true;
    try {
        store.thread = std::thread([] { reminderSchedulerLoop(); });
    } catch (...) {
        store.running = false;
        throw;
    }
}

void stopReminders() {
    auto& store = reminderStoreInstance();
    if (onSchedulerThread) {
        store.running = false;
        return;  // the loop ends after this pass; the next start or stop joins it
    }
    std::lock_guard life(lifecycle().mutex);
    store.running = false;
    wakeScheduler();
    if (store.thread.joinable()) store.thread.join();
}

bool remindersRunning() { return reminderStoreInstance().running; }

void reminderSchedulerLoop() {
    onSchedulerThread = true;
    auto& store = reminderStoreInstance();
    while (store.running) {
        try {
            // A file that could not be read at the start is tried again.
            ensureRemindersFileRead();
            reminderSchedulerPass(nowUnixSeconds());
        } catch (...) {
            // A failed pass (no memory for a copy) is tried again at the next.
        }
        std::unique_lock lock(lifecycle().sleepMutex);
        lifecycle().wake.wait_for(lock, std::chrono::seconds(kReminderPassSeconds), [&] { return !store.running; });
    }
}

void reminderSchedulerPass(std::int64_t now) {
    auto& store = reminderStoreInstance();
    std::vector<Reminder> due;
    bool changed = false;
    {
        std::lock_guard lock(remindersMutex());
        for (auto& r : store.reminders) {
            if (r.done || r.next_fire < 1 || r.next_fire > now) continue;
            due.push_back(r);
            if (r.kind == "daily" || r.kind == "weekly")
                r.next_fire = computeNextFire(r.kind, r.hour, r.minute, r.weekday, 0, now + 60);
            else
                r.done = true;
            changed = true;
        }
        if (changed) std::erase_if(store.reminders, [](const Reminder& r) { return r.done; });
    }
    if (changed) saveReminders();
    std::function<void(const Reminder&)> onFire;
    {
        std::lock_guard lock(remindersMutex());
        onFire = store.onFire;
    }
    if (!onFire) return;
    for (const auto& r : due) {
        try {
            onFire(r);
        } catch (...) {
            // One failed announcement does not silence the others.
        }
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
    {
        std::lock_guard lock(remindersMutex());
        auto& list = reminderStoreInstance().reminders;
        list.push_back(r);
        if (list.size() > kMaxReminders) list.erase(list.begin());
    }
    saveReminders();
    return "Okay, I'll remind you to " + r.text + " " + describeReminderSchedule(r) + ".";
}

std::string reminderList() {
    std::vector<Reminder> list;
    {
        std::lock_guard lock(remindersMutex());
        list = reminderStoreInstance().reminders;
    }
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
        std::lock_guard lock(remindersMutex());
        auto& list = reminderStoreInstance().reminders;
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
    add({"reminder.create", 0, false, "", reminderCreateTool});
    add({"reminder.list", 0, false, "", reminderListTool});
    add({"reminder.cancel", 0, false, "", reminderCancelTool});
}

}  // namespace ToolRegistry

}  // namespace tamsel
