/*
 * Keeps the maintenance schedule and the notification list, each as a JSON file in the application
 * data folder. Every read passes through a normaliser, so callers see every key with a value of
 * its type, whatever the file holds. Every change runs inside its store's update: the file is
 * normalised there, the change is applied, and the full shape is written back. Changing commands
 * return 0 when the store saved, 3 otherwise, and 2 for an unknown key or job.
 */
#include "app/schedule.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <limits>

#include "base/json_store.h"
#include "base/clock.h"
#include "base/text.h"

namespace tamsel {
namespace {

struct JobInfo {
    const char* name;
    std::int64_t everyDays;
};
// Each job with its default period in days, used when the file gives none; this order is also the
// order of due jobs.
constexpr std::array<JobInfo, 6> kJobs = {{
    {"cleanup", 7}, {"scan", 1}, {"health", 7}, {"deepclean", 30}, {"startup", 1}, {"drives", 1}}};

constexpr std::size_t kMaxNotifications = 100;

// Any other text, including "TRUE" or "0", is false.
bool autoTruth(std::string_view v) { return v == "1" || v == "true" || v == "yes" || v == "on"; }

JsonStore automationStore() { return appDataObjectStore("automation.json"); }
JsonStore notificationsStore() { return appDataObjectStore("notifications.json"); }

// The status of a page command that changed a store.
int changeStatus(StoreWrite result) { return result == StoreWrite::Saved ? 0 : 3; }

struct Notifications {
    nlohmann::json items = nlohmann::json::array();
    std::int64_t seq = 0;
};

std::string notifyLevel(std::string_view level) {
    // Any other level is stored as "info".
    return level == "high" || level == "med" || level == "good" ? std::string(level) : "info";
}

// An item as the page's own notices are: the fields the list defines, each of
// its type, texts cut to their bounds. Whatever else a hand-made or damaged
// file holds in an item is neither shown nor written back.
nlohmann::json notificationItem(const nlohmann::json& item) {
    auto text = [&](const char* key, std::size_t bound) {
        return cutUtf8(makeValidUtf8(jsonString(item, key, "")), bound);
    };
    return {{"id", jsonInt(item, "id", 0)},
            {"ts", jsonInt(item, "ts", 0)},
            {"level", notifyLevel(jsonString(item, "level", "info"))},
            {"title", text("title", kMaxNotifyTitleBytes)},
            {"body", text("body", kMaxNotifyBodyBytes)},
            {"read", jsonBool(item, "read", false)}};
}

Notifications readNotifications(const nlohmann::json& file) {
    Notifications n;
    // Below the top so that the next notice's id still fits.
    n.seq = clampInt(jsonInt(file, "seq", 0), 0, std::numeric_limits<std::int64_t>::max() - 1);
    auto it = file.find("items");
    if (it != file.end() && it->is_array()) {
        // Entries that are not objects cannot be shown or marked; drop them.
        for (const auto& item : *it)
            if (item.is_object()) n.items.push_back(notificationItem(item));
        // Only the newest fit in the list.
        if (n.items.size() > kMaxNotifications)
            n.items.erase(n.items.begin(), n.items.begin() + (n.items.size() - kMaxNotifications));
    }
    return n;
}

std::int64_t unreadCount(const nlohmann::json& items) {
    std::int64_t n = 0;
    for (const auto& item : items)
        if (!jsonBool(item, "read", false)) ++n;
    return n;
}

nlohmann::json notificationsFile(const Notifications& n) {
    return {{"items", n.items}, {"seq", n.seq}};
}

}  // namespace

bool isAutomationJob(std::string_view job) {
    return std::any_of(kJobs.begin(), kJobs.end(), [&](const JobInfo& j) { return job == j.name; });
}

// A missing or wrongly typed value takes its default, and numbers are clamped. For example,
// drives_low_pct 0 becomes 1, and a job's every_days of 0 becomes 1.
nlohmann::json normaliseAutomation(const nlohmann::json& file) {
    nlohmann::json out = {
        {"alerts", jsonBool(file, "alerts", true)},
        // The Recycle Bin holds what the user deleted and may still want: a
        // scheduled job empties it only once the user ticked it.
        {"cleanup_cats", jsonString(file, "cleanup_cats", "temp,brow,thumb,wu,shad")},
        {"deepclean_cats", jsonString(file, "deepclean_cats", "temp,brow,thumb,shad,wu")},
        {"drives_low_pct", clampInt(jsonInt(file, "drives_low_pct", 10), 1, 90)},
        {"email_reports", jsonBool(file, "email_reports", false)},
        {"last_health_score", clampInt(jsonInt(file, "last_health_score", 0), 0, 100)},
        {"restore_point", jsonBool(file, "restore_point", true)},
        {"scan_email", jsonBool(file, "scan_email", false)},
    };
    nlohmann::json jobs = nlohmann::json::object();
    const nlohmann::json* fileJobs = nullptr;
    if (auto it = file.find("jobs"); it != file.end() && it->is_object()) fileJobs = &*it;
    // Every job gets an entry, disabled unless the file enables it, so dueJobs and the setters can
    // index any job name.
    for (const JobInfo& job : kJobs) {
        nlohmann::json entry = nlohmann::json::object();
        if (fileJobs) {
            if (auto it = fileJobs->find(job.name); it != fileJobs->end() && it->is_object())
                entry = *it;
        }
        jobs[job.name] = {
            {"enabled", jsonBool(entry, "enabled", false)},
            {"every_days", clampInt(jsonInt(entry, "every_days", job.everyDays), 1, kMaxEveryDays)},
            {"last_run", jsonInt(entry, "last_run", 0)},
        };
    }
    out["jobs"] = std::move(jobs);
    return out;
}

nlohmann::json dueJobs(const nlohmann::json& schedule, std::int64_t now) {
    nlohmann::json due = nlohmann::json::array();
    for (const JobInfo& job : kJobs) {
        // Expects a normalised schedule: the entries are read with operator[] and get<>, with no
        // check of their presence or type.
        const nlohmann::json& entry = schedule["jobs"][job.name];
        if (!entry["enabled"].get<bool>()) continue;
        std::int64_t last = entry["last_run"].get<std::int64_t>();
        std::int64_t period = entry["every_days"].get<std::int64_t>() * 86400;
        // Compare without subtracting so an extreme last_run cannot overflow.
        if (last <= now - period) due.push_back(job.name);
    }
    return due;
}

std::string autoConfig() { return dumpCompact(normaliseAutomation(automationStore().read().value)); }

int autoSet(std::string_view key, std::string_view value) {
    const std::string k(key);
    // The setters capture key and value by reference; they run only inside this call's update,
    // while both still live.
    std::function<void(nlohmann::json&)> set;
    if (k == "email_reports" || k == "scan_email" || k == "alerts" || k == "restore_point") {
        set = [&](nlohmann::json& s) { s[k] = autoTruth(value); };
    } else if (k == "last_health_score") {
        set = [&](nlohmann::json& s) { s[k] = clampInt(parseLeadingInt(value), 0, 100); };
    } else if (k == "drives_low_pct") {
        set = [&](nlohmann::json& s) { s[k] = clampInt(parseLeadingInt(value), 1, 90); };
    } else if (k == "cleanup_cats" || k == "deepclean_cats") {
        // An over-long list is refused before the store is touched.
        if (value.size() > kMaxCategoryListBytes) return 3;
        set = [&](nlohmann::json& s) { s[k] = std::string(value); };
    } else {
        for (const JobInfo& job : kJobs) {
            const std::string name = job.name;
            // Example: the key "scan_every" sets jobs.scan.every_days. The name is captured by
            // value because the loop's local ends before the setter runs.
            if (k == name + "_enabled")
                set = [&, name](nlohmann::json& s) { s["jobs"][name]["enabled"] = autoTruth(value); };
            else if (k == name + "_every")
                set = [&, name](nlohmann::json& s) {
                    s["jobs"][name]["every_days"] = clampInt(parseLeadingInt(value), 1, kMaxEveryDays);
                };
        }
    }
    if (!set) return 2;
    // Normalising before the change means a damaged file is written back in full shape with only
    // this one value changed.
    return changeStatus(automationStore().update([&](nlohmann::json& file, JsonFileState) {
        file = normaliseAutomation(file);
        set(file);
        return true;
    }));
}

std::string autoDue() {
    return dumpCompact(dueJobs(normaliseAutomation(automationStore().read().value), nowUnixSeconds()));
}

int autoMarkRan(std::string_view job) {
    // An unknown job is refused before the store is touched.
    if (!isAutomationJob(job)) return 2;
    return changeStatus(automationStore().update([&](nlohmann::json& file, JsonFileState) {
        file = normaliseAutomation(file);
        file["jobs"][std::string(job)]["last_run"] = nowUnixSeconds();
        return true;
    }));
}

std::string notifyPush(std::string_view level, std::string_view title, std::string_view body) {
    // Bounds are checked on the raw bytes, so the pushed texts need no cutting, only UTF-8 repair.
    if (title.size() > kMaxNotifyTitleBytes || body.size() > kMaxNotifyBodyBytes) return "-1";
    const std::string lvl = notifyLevel(level);
    std::int64_t unread = 0;
    StoreWrite result = notificationsStore().update([&](nlohmann::json& file, JsonFileState) {
        Notifications n = readNotifications(file);
        // The new id follows the stored seq, which is kept even when the list is cleared, so ids
        // are not reused.
        n.seq += 1;
        n.items.push_back({{"id", n.seq},
                           {"ts", nowUnixSeconds()},
                           {"level", lvl},
                           {"title", makeValidUtf8(title)},
                           {"body", makeValidUtf8(body)},
                           {"read", false}});
        if (n.items.size() > kMaxNotifications)
            n.items.erase(n.items.begin(), n.items.begin() + (n.items.size() - kMaxNotifications));
        // Counted inside the update, so the count matches the list as written; it is reported only
        // if the save succeeded.
        unread = unreadCount(n.items);
        file = notificationsFile(n);
        return true;
    });
    return result == StoreWrite::Saved ? std::to_string(unread) : "-1";
}

std::string notificationsList() {
    Notifications n = readNotifications(notificationsStore().read().value);
    nlohmann::json newestFirst = nlohmann::json::array();
    // Stored oldest first; listed newest first.
    for (auto it = n.items.rbegin(); it != n.items.rend(); ++it) newestFirst.push_back(*it);
    return dumpCompact({{"items", newestFirst}, {"unread", unreadCount(n.items)}});
}

int notifyRead() {
    return changeStatus(notificationsStore().update([](nlohmann::json& file, JsonFileState) {
        Notifications n = readNotifications(file);
        for (auto& item : n.items) item["read"] = true;
        file = notificationsFile(n);
        return true;
    }));
}

int notifyClear() {
    return changeStatus(notificationsStore().update([](nlohmann::json& file, JsonFileState) {
        Notifications n = readNotifications(file);
        // Only the items go; seq stays, so the next id still follows every earlier one.
        n.items = nlohmann::json::array();
        file = notificationsFile(n);
        return true;
    }));
}

}  // namespace tamsel
