/*
 * Keeps the process's change journal. Each successful tool call is added to the current task's
 * steps. Unless its tool is on the read-only list, it also becomes a dated entry with the calls
 * that reverse it, and the whole list is written to the journal file after each record. Undo calls
 * always come from buildUndoCalls: when recording, and when reading the file back, where stored
 * undo calls are kept only if they match what the rules build. The file is read on first use under
 * the journal's lock. journalBeginTask, journalRecord and journalEndTask bracket one task, and
 * recording trims the list to kJournalMaxEntries, oldest first.
 */
#include "agent/journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <exception>

#include "agent/tools.h"
#include "base/json_store.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

JsonStore journalStore() { return appDataListStore("assistant_journal.json"); }

// Successful calls of these tools still join currentSteps (and so a saved playbook) but make no
// entry, so they are never listed or undone. The declared size must equal the number of names: a
// shorter list would leave empty views, and isReadOnlyTool("") would then be true.
constexpr std::array<std::string_view, 51> kReadOnlyTools = {
    "ui.read",          "ui.click",         "ui.type",          "ui.hotkey",       "ui.scroll",
    "win.systemInfo",   "win.diskSpace",    "win.topProcesses", "win.startupList", "win.listTweaks",
    "win.bloatAudit",   "clip.read",        "gmail.list",       "gmail.read",      "calendar.agenda",
    "journal.list",     "journal.undo",     "playbook.get",     "playbook.list",   "playbook.save",
    "playbook.delete",  "file.search",      "file.open",        "spotify.play",    "spotify.control",
    "spotify.nowPlaying", "spotify.queue",  "sys.volume",       "sys.media",       "sys.lock",
    "web.search",       "web.open",         "app.focus",        "app.launch",      "research.answer",
    "tamsel.quickScan", "tamsel.diagnose",  "ui.elements",      "ui.ocr",          "reminder.list",
    "outlook.list",     "outlook.read",     "outlook.agenda",   "onedrive.search", "drive.list",
    "drive.search",     "slack.channels",   "dropbox.search",   "notion.search",   "notion.read",
    "hw.monitor"};

// The tweaks that win.boostPerformance applies, in the order they are undone:
// the first five always, the rest only when aggressive.
constexpr std::array<const char*, 10> kBoostTweaks = {
    "visual_effects_performance", "transparency_off", "startup_delay_off", "storage_sense_on", "game_mode_on",
    "animations_off", "background_apps_off", "ads_in_start_off", "tips_off", "widgets_off"};

// Beyond a few thousand years every entry is in the window anyway; the cap
// keeps "now - minutes * 60" from overflowing.
constexpr std::int64_t kMaxWindowMinutes = 1'000'000'000;

// Sets only tool and args; every other Action field keeps its default.
Action call(std::string tool, json args) {
    Action a;
    a.tool = std::move(tool);
    a.args = std::move(args);
    return a;
}

// serial is not written; loadJournal hands out new ones.
json entryToJson(const JournalEntry& e) {
    json undo = json::array();
    for (const auto& u : e.undo) undo.push_back(stepToJson(u));
    return {{"done", stepToJson(e.done)}, {"note", e.note},   {"task", e.task},
            {"ts", e.ts},                 {"undo", std::move(undo)}, {"undone", e.undone}};
}

// Args are compared as whole JSON values, so any extra or different key breaks the match.
bool sameCall(const Action& a, const Action& b) { return a.tool == b.tool && a.args == b.args; }

// The file is not trusted to name its own undo calls: an edited file could
// otherwise queue any tool behind one confirmed "undo". Only calls that the
// rules would have built for the entry's own "done" call are kept.
std::vector<Action> trustedUndoCalls(const json& stored, const Action& done) {
    std::vector<Action> undo;
    if (!stored.is_array()) return undo;
    // Example: for done win.tweak {name:"x"}, expected is one win.revert {name:"x"}; a stored
    // win.revert {name:"y"} or any other tool is dropped. A non-array "undo" leaves the entry with
    // no undo calls, so it reads as one that can't be undone.
    const std::vector<Action> expected = buildUndoCalls(done);
    for (const auto& value : stored) {
        if (!value.is_object()) continue;
        Action u = stepFromJson(value);
        if (u.tool.empty()) continue;
        if (std::any_of(expected.begin(), expected.end(), [&](const Action& x) { return sameCall(x, u); }))
            undo.push_back(std::move(u));
    }
    return undo;
}

// Entries without an object "done" or with an empty tool are dropped; missing ts, task, note or
// undone fall back to 0, empty or false.
std::vector<JournalEntry> entriesFromJson(const json& array) {
    std::vector<JournalEntry> entries;
    for (const auto& value : array) {
        if (!value.is_object()) continue;
        auto doneIt = value.find("done");
        if (doneIt == value.end() || !doneIt->is_object()) continue;
        JournalEntry e;
        e.done = stepFromJson(*doneIt);
        if (e.done.tool.empty()) continue;
        e.ts = jsonInt(value, "ts", 0);
        e.task = jsonString(value, "task", "");
        e.note = jsonString(value, "note", "");
        e.undone = jsonBool(value, "undone", false);
        if (auto undoIt = value.find("undo"); undoIt != value.end()) e.undo = trustedUndoCalls(*undoIt, e.done);
        entries.push_back(std::move(e));
    }
    return entries;
}


}  // namespace

// Example: args that are not an object give 60; minutes 0 or -5 become 1; anything above the cap
// becomes kMaxWindowMinutes.
std::int64_t journalUndoMinutes(const json& args) {
    std::int64_t minutes = args.is_object() ? jsonInt(args, "minutes", 60) : 60;
    return std::clamp<std::int64_t>(minutes, 1, kMaxWindowMinutes);
}

std::size_t journalChangesWithin(std::int64_t minutes) {
    // Example: minutes 30 at now 1,000,000 gives since 998,200. The file is loaded first, so
    // entries from earlier runs count too.
    const std::int64_t since = nowUnixSeconds() - std::clamp<std::int64_t>(minutes, 1, kMaxWindowMinutes) * 60;
    auto j = changeJournal().lock();
    loadJournal(*j);
    std::size_t n = 0;
    for (const auto& e : j->entries)
        if (e.ts >= since && !e.undone) ++n;
    return n;
}

// A function-local static, built once on first call even when threads race to it.
Guarded<ChangeJournal>& changeJournal() {
    static Guarded<ChangeJournal> journal;
    return journal;
}

bool isReadOnlyTool(std::string_view tool) {
    return std::find(kReadOnlyTools.begin(), kReadOnlyTools.end(), tool) != kReadOnlyTools.end();
}

json stepToJson(const Action& action) { return {{"args", action.args}, {"tool", action.tool}}; }

Action stepFromJson(const json& value) {
    Action a;
    if (!value.is_object()) return a;
    a.tool = jsonString(value, "tool", "");
    if (auto it = value.find("args"); it != value.end()) a.args = *it;
    return a;
}

// Tools not named here, and calls lacking the arg a branch needs, give no undo calls, so their
// entries can't be undone. arg() yields "" for a missing key or for args that are not an object.
std::vector<Action> buildUndoCalls(const Action& step) {
    const json& args = step.args;
    const bool isObject = args.is_object();
    auto arg = [&](const char* key) { return argString(args, key, ""); };
    const std::string& tool = step.tool;
    std::vector<Action> undo;
    if (tool == "win.tweak") {
        if (isObject && !arg("name").empty()) undo.push_back(call("win.revert", {{"name", arg("name")}}));
    } else if (tool == "win.boostPerformance") {
        // Only the rows the boost applied: reverting one it never touched
        // would turn Start's ads, tips or widgets back on.
        const std::size_t applied = (isObject && argBool(args, "aggressive", false)) ? kBoostTweaks.size() : 5;
        for (std::size_t i = 0; i < applied; ++i) undo.push_back(call("win.revert", {{"name", kBoostTweaks[i]}}));
        undo.push_back(call("win.powerPlan", {{"plan", "balanced"}}));
    } else if (tool == "win.powerPlan") {
        // A call that set balanced needs no undo; any other plan, including a missing one, is
        // undone to balanced.
        if (arg("plan") != "balanced") undo.push_back(call("win.powerPlan", {{"plan", "balanced"}}));
    } else if (tool == "win.turbo") {
        if (arg("state") != "off") undo.push_back(call("win.turbo", {{"state", "off"}}));
    } else if (tool == "win.theme") {
        // The call's args are not read: both mode tweaks are reverted.
        undo.push_back(call("win.revert", {{"name", "dark_mode"}}));
        undo.push_back(call("win.revert", {{"name", "light_mode"}}));
    } else if (tool == "win.service") {
        const std::string name = arg("name");
        const std::string action = arg("action");
        // Only stop and start are reversed, each by the other; any other action gets nothing.
        if (!name.empty() && action == "stop") undo.push_back(call("win.service", {{"action", "start"}, {"name", name}}));
        if (!name.empty() && action == "start") undo.push_back(call("win.service", {{"action", "stop"}, {"name", name}}));
    } else if (tool == "file.newFolder") {
        if (!arg("path").empty()) undo.push_back(call("file.delete", {{"path", arg("path")}}));
    } else if (tool == "app.close") {
        if (!arg("name").empty()) undo.push_back(call("app.launch", {{"name", arg("name")}}));
    } else if (tool == "sys.meetingMode") {
        // on defaults to true, so a call without it counts as turning meeting mode on.
        if (isObject && argBool(args, "on", true)) undo.push_back(call("sys.meetingMode", {{"on", false}}));
    }
    return undo;
}

void loadJournal(ChangeJournal& journal) {
    if (journal.loaded) return;
    JsonRead file = journalStore().read();
    // loaded stays false, so the next use reads again and saveJournal refuses to write.
    if (file.state == JsonFileState::Unreadable) return;
    journal.loaded = true;
    // Entries recorded while the file could not be read are newer than it.
    std::vector<JournalEntry> entries = entriesFromJson(file.value);
    // Entries recorded earlier keep their lower serials while the file's get higher ones, so
    // serials are unique but not in list order.
    for (auto& e : entries) e.serial = journal.nextSerial++;
    entries.insert(entries.end(), std::make_move_iterator(journal.entries.begin()),
                   std::make_move_iterator(journal.entries.end()));
    journal.entries = std::move(entries);
}

bool saveJournal(ChangeJournal& journal) {
    // Until the file has been read, writing would replace the history in it.
    if (!journal.loaded) return false;
    json array = json::array();
    for (const auto& e : journal.entries) array.push_back(entryToJson(e));
    // The whole list replaces the file's content, whatever state the file was in.
    return journalStore().update([&](json& file, JsonFileState) {
        file = std::move(array);
        return true;
    }) == StoreWrite::Saved;
}

void resetChangeJournal() {
    auto j = changeJournal().lock();
    j->entries.clear();
    j->currentSteps.clear();
    j->lastTaskSteps.clear();
    j->currentTask.clear();
    // nextSerial is kept, so a serial is never handed out twice in one process.
    j->loaded = false;
}

std::vector<Action> journalLastTaskSteps() {
    return changeJournal().with([](const ChangeJournal& j) { return j.lastTaskSteps; });
}

void journalBeginTask(const std::string& text) {
    auto j = changeJournal().lock();
    j->currentSteps.clear();
    // Steps of a task that was never ended are dropped here.
    j->currentTask = cutUtf8(text, kJournalTaskBytes);
}

// Example: {text:"abc"} becomes {typed_length:3}, and a text that is not a string records 0. With
// both text and value present, typed_length ends up holding value's length. The say line is
// cleared as well.
Action withoutTypedText(const Action& step) {
    if (step.tool != "ui.type" || !step.args.is_object()) return step;
    Action kept = step;
    for (const char* key : {"text", "value"}) {
        auto it = kept.args.find(key);
        if (it == kept.args.end()) continue;
        const std::size_t length = it->is_string() ? it->get_ref<const std::string&>().size() : 0;
        kept.args.erase(it);
        kept.args["typed_length"] = length;
    }
    kept.say.clear();
    return kept;
}

void journalRecord(const Action& done, bool ok, const std::string& detail) {
    if (!ok) return;
    try {
        // What was typed may be a password or a card number: it is kept
        // nowhere, only how long it was.
        const Action step = withoutTypedText(done);
        auto j = changeJournal().lock();
        loadJournal(*j);
        j->currentSteps.push_back(step);
        // A read-only step stops here, after joining currentSteps.
        if (isReadOnlyTool(step.tool)) return;
        JournalEntry e;
        e.ts = nowUnixSeconds();
        e.task = j->currentTask;
        // A step with no say line is noted by the tool's detail instead.
        e.note = cutUtf8(step.say.empty() ? detail : step.say, kJournalNoteBytes);
        e.done = step;
        e.undo = buildUndoCalls(step);
        e.serial = j->nextSerial++;
        j->entries.push_back(std::move(e));
        // Example: at 401 entries the oldest one is dropped.
        if (j->entries.size() > kJournalMaxEntries)
            j->entries.erase(j->entries.begin(),
                             j->entries.begin() + static_cast<std::ptrdiff_t>(j->entries.size() - kJournalMaxEntries));
        // A failed save is not acted on; the entries stay in memory and the next save writes them
        // all.
        saveJournal(*j);
    } catch (...) {
        // The step-done callback runs inside the executor's loop; a journal
        // that cannot keep one entry must not end the user's task.
        logCaught("journal", "a done step could not be recorded; the task goes on");
    }
}

void journalEndTask(bool completed) {
    auto j = changeJournal().lock();
    // A task that did not complete, or that had no successful steps, leaves the earlier
    // lastTaskSteps in place.
    if (completed && !j->currentSteps.empty()) j->lastTaskSteps = j->currentSteps;
    j->currentSteps.clear();
    j->currentTask.clear();
}

std::string journalClockText(std::int64_t ts) {
    std::time_t t = static_cast<std::time_t>(ts);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &t) != 0) return "?";
#else
    if (!localtime_r(&t, &local)) return "?";
#endif
    // Example: 13:05 gives "1:05pm", 0:30 gives "12:30am"; "?" when the time can't be converted to
    // local time.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d%s", hour12, local.tm_min, local.tm_hour < 12 ? "am" : "pm");
    return text;
}


}  // namespace tamsel
