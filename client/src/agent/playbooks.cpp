/*
 * Keeps named playbooks as a JSON array in an app-data file and serves the four playbook tools
 * from it. Every read goes through playbooksFromJson, which drops malformed entries, and every
 * write goes through playbooksToJson. Save and delete change the list inside the store's update
 * callback, working on the file as read at that moment. The callback reports a refusal through
 * captured variables that are checked after update returns. Names are matched without regard to
 * ASCII case.
 */
#include "agent/playbooks.h"

#include <algorithm>
#include <optional>

#include "agent/journal.h"
#include "agent/text_match.h"
#include "base/clock.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Saving or deleting over a file that exists but could not be read would
// replace every playbook in it with the few this call knows of.
constexpr const char* kUnreadableText = "couldn't read the saved playbooks - try again in a moment";
constexpr const char* kNotSavedText = "couldn't save the playbook - try again in a moment";
constexpr const char* kNotDeletedText = "couldn't delete the playbook - try again in a moment";

// Bundles the outcome into a ToolResult; screenChanged is set only by playbookGet, whose reply
// carries the steps.
ToolResult answer(bool ok, std::string detail, bool screenChanged = false) {
    ToolResult r;
    r.ok = ok;
    r.detail = std::move(detail);
    r.screenChanged = screenChanged;
    return r;
}

// stepToJson is followed by "say" because playbooks keep what each step said, and
// playbooksFromJson reads it back.
json stepsToJson(const std::vector<Action>& steps) {
    json array = json::array();
    for (const auto& s : steps) {
        json step = stepToJson(s);
        step["say"] = s.say;
        array.push_back(std::move(step));
    }
    return array;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string stepCount(const Playbook& p) { return " (" + std::to_string(p.steps.size()) + " steps)"; }

// wantedLower must already be lower-cased, and only ASCII letters are folded, so names that differ
// only in the case of other letters stay distinct.
bool sameName(const Playbook& p, const std::string& wantedLower) { return lowerAscii(p.name) == wantedLower; }

JsonStore playbooksStore() { return appDataListStore("assistant_playbooks.json"); }

// Non-object entries and non-object steps are skipped, and a playbook left without a name or steps
// is dropped. An entry that failed to read is therefore lost at the next save or delete.
std::vector<Playbook> playbooksFromJson(const json& file) {
    std::vector<Playbook> list;
    for (const auto& value : file) {
        if (!value.is_object()) continue;
        Playbook p;
        p.name = jsonString(value, "name", "");
        p.created = jsonInt(value, "created", 0);
        if (auto it = value.find("steps"); it != value.end() && it->is_array())
            for (const auto& s : *it) {
                if (!s.is_object()) continue;
                Action a = stepFromJson(s);
                a.say = jsonString(s, "say", "");
                p.steps.push_back(std::move(a));
            }
        if (!p.name.empty() && !p.steps.empty()) list.push_back(std::move(p));
    }
    return list;
}

json playbooksToJson(const std::vector<Playbook>& list) {
    json array = json::array();
    for (const auto& p : list)
        array.push_back({{"created", p.created}, {"name", p.name}, {"steps", stepsToJson(p.steps)}});
    return array;
}

}  // namespace

bool isJournalOrPlaybookTool(std::string_view tool) {
    // substr clamps to the string's length, so a short name such as "job" is compared whole and
    // fails without throwing.
    return tool.substr(0, 8) == "journal." || tool.substr(0, 9) == "playbook.";
}

std::vector<Playbook> loadPlaybooks(JsonFileState* stateOut) {
    JsonRead file = playbooksStore().read();
    if (stateOut) *stateOut = file.state;
    return playbooksFromJson(file.value);
}

bool savePlaybooks(const std::vector<Playbook>& list) {
    // The current contents and state are ignored: the file becomes exactly the given list.
    return playbooksStore().update([&](json& file, JsonFileState) {
        file = playbooksToJson(list);
        return true;
    }) == StoreWrite::Saved;
}

ToolResult playbookSave(const json& args) {
    const std::string name = argString(args, "name", "");
    if (name.empty()) return answer(false, "need a name for the playbook");
    std::vector<Action> steps = journalLastTaskSteps();
    // Journal and playbook calls are removed, so a task made only of them leaves nothing and is
    // refused below.
    steps.erase(std::remove_if(steps.begin(), steps.end(), [](const Action& a) { return isJournalOrPlaybookTool(a.tool); }),
                steps.end());
    if (steps.empty()) return answer(false, "no recent completed task to save - do the task once first, then save it");
    const std::string wanted = lowerAscii(name);
    std::optional<ToolResult> refused;
    // Built outside the callback, so the step count in the reply comes from the same value that
    // was stored.
    const Playbook added{name, nowUnixSeconds(), std::move(steps)};
    StoreWrite write = playbooksStore().update([&](json& file, JsonFileState) {
        std::vector<Playbook> list = playbooksFromJson(file);
        // The check ignores case, so "Backup" refuses a save when "backup" exists.
        if (std::any_of(list.begin(), list.end(), [&](const Playbook& p) { return sameName(p, wanted); })) {
            refused = answer(false, "a playbook called " + quoted(name) + " already exists");
            return false;
        }
        // The limit counts only entries that read, so a file with malformed entries can take more.
        if (list.size() >= kMaxPlaybooks) {
            refused = answer(false, "playbook limit reached (30)");
            return false;
        }
        list.push_back(added);
        file = playbooksToJson(list);
        return true;
    });
    // An unreadable file is reported first, then the callback's own refusal, and then any other
    // failed write.
    if (write == StoreWrite::Unreadable) return answer(false, kUnreadableText);
    if (refused) return *refused;
    if (write != StoreWrite::Saved) return answer(false, kNotSavedText);
    return answer(true, "saved " + quoted(name) + stepCount(added));
}

ToolResult playbookGet(const json& args) {
    const std::string name = argString(args, "name", "");
    const std::string wanted = lowerAscii(name);
    // The first stored playbook whose name matches ignoring case is returned with its steps as
    // compact JSON.
    for (const auto& p : loadPlaybooks())
        if (sameName(p, wanted))
            return answer(true, "recorded steps of " + quoted(p.name) + ": " + dumpCompact(stepsToJson(p.steps)), true);
    return answer(false, "no playbook called " + quoted(name));
}

ToolResult playbookList(const json&) {
    std::vector<Playbook> list = loadPlaybooks();
    // Also the answer when the file could not be read, since this load does not ask for the state.
    if (list.empty()) return answer(true, "no playbooks saved yet");
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) text += (i ? "; " : "") + list[i].name + stepCount(list[i]);
    return answer(true, text);
}

ToolResult playbookDelete(const json& args) {
    const std::string wanted = lowerAscii(argString(args, "name", ""));
    bool found = false;
    StoreWrite write = playbooksStore().update([&](json& file, JsonFileState) {
        std::vector<Playbook> list = playbooksFromJson(file);
        const auto before = list.size();
        // Every entry whose name matches ignoring case is removed, not only the first.
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Playbook& p) { return sameName(p, wanted); }),
                   list.end());
        found = list.size() != before;
        if (found) file = playbooksToJson(list);
        // Returning found means nothing is written when no name matched. So the not-found answer
        // is checked before the save-failure answer.
        return found;
    });
    if (write == StoreWrite::Unreadable) return answer(false, kUnreadableText);
    if (!found) return answer(false, "no playbook by that name");
    if (write != StoreWrite::Saved) return answer(false, kNotDeletedText);
    return answer(true, "deleted it");
}

}  // namespace tamsel
