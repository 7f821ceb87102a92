// The journal's own tools: journal.list, journal.undo and the playbook tools.
// They stand above the executor, since a rollback runs its undo calls the way
// a plan step runs.
#include <algorithm>
#include <string>
#include <vector>

#include "agent/executor.h"
#include "agent/journal.h"
#include "agent/playbooks.h"
#include "base/clock.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

// The listing names at most this many entries; the rollback names at most
// kUnnamedMax of the changes it cannot undo.
constexpr std::size_t kListMax = 15;
constexpr std::size_t kUnnamedMax = 4;

std::string entryName(const JournalEntry& e) { return e.note.empty() ? e.done.tool : e.note; }

// Runs one undo call the way a plan step runs, minus the confirmation (the
// user confirmed the rollback as a whole): the safety checker and the user's
// deletion setting still apply.
bool runUndoCall(const GuardrailSettings& guardrails, const Action& undoCall) {
    std::string errorCode;
    ToolResult r = executeAction(guardrails, undoCall, errorCode);
    return errorCode.empty() && r.ok;
}

std::int64_t listSince(const json& args) {
    json withDefault = args.is_object() ? args : json::object();
    if (!withDefault.contains("minutes")) withDefault["minutes"] = 1440;
    return nowUnixSeconds() - journalUndoMinutes(withDefault) * 60;
}

}  // namespace

std::string journalListTool(std::int64_t since) {
    auto j = changeJournal().lock();
    loadJournal(*j);
    std::string text;
    std::size_t listed = 0;
    for (auto it = j->entries.rbegin(); it != j->entries.rend() && listed < kListMax; ++it) {
        if (it->ts < since) break;
        if (listed++) text += "; ";
        text += journalClockText(it->ts) + " " + entryName(*it);
        if (it->undone)
            text += " (undone)";
        else if (it->undo.empty())
            text += " (can't be undone)";
    }
    return listed ? text : "no changes in that window";
}

std::string journalUndoTool(std::int64_t since) {
    std::vector<JournalEntry> picked;
    {
        auto j = changeJournal().lock();
        loadJournal(*j);
        for (auto it = j->entries.rbegin(); it != j->entries.rend(); ++it) {
            if (it->ts < since) break;
            if (!it->undone) picked.push_back(*it);
        }
    }
    if (picked.empty()) return "nothing to roll back in that window";

    const GuardrailSettings guardrails = loadGuardrailSettings();
    std::int64_t full = 0, partial = 0;
    std::vector<std::string> unnamed;
    std::vector<std::uint64_t> undoneSerials;
    for (const auto& e : picked) {
        if (e.undo.empty()) {
            if (unnamed.size() < kUnnamedMax) unnamed.push_back(entryName(e));
            continue;
        }
        bool allOk = true;
        for (const auto& u : e.undo)
            if (!runUndoCall(guardrails, u)) allOk = false;
        undoneSerials.push_back(e.serial);
        ++(allOk ? full : partial);
    }

    bool saved = false;
    {
        // Marked by serial under the lock: the entries may have moved while
        // the undo tools ran.
        auto j = changeJournal().lock();
        for (auto& e : j->entries)
            if (std::find(undoneSerials.begin(), undoneSerials.end(), e.serial) != undoneSerials.end())
                e.undone = true;
        saved = saveJournal(*j);
    }

    std::string text = "rolled back " + std::to_string(full) + " change" + (full == 1 ? "" : "s");
    if (partial > 0) text += " (" + std::to_string(partial) + " partially)";
    for (std::size_t i = 0; i < unnamed.size(); ++i) text += (i ? "; " : ". can't undo: ") + unnamed[i];
    // The marks stay in memory and go out with the next write.
    if (!saved) text += ". couldn't save the journal - it will be saved with the next change";
    return text;
}

namespace ToolRegistry {

void registerJournalTools() {
    // A playbook's name as the user hears it, or "that" when none is given.
    const auto playbookQuestion = [](const char* before, const char* after) {
        return [before, after](const json& args) {
            const std::string name = argString(args, "name", "");
            return std::string(before) + (name.empty() ? std::string("that playbook") : "the playbook \"" + name + "\"") +
                   after;
        };
    };
    add({"journal.list", 0, false, "", [](const json& args) {
             ToolResult r;
             r.ok = true;
             r.detail = journalListTool(listSince(args));
             return r;
         },
         {}, [](const json&) { return std::string("want me to go over the changes I've made lately?"); }});
    add({"journal.undo", 1, false, "", [](const json& args) {
             ToolResult r;
             r.ok = true;
             r.detail = journalUndoTool(nowUnixSeconds() - journalUndoMinutes(args) * 60);
             r.screenChanged = true;
             return r;
         }});
    add({"playbook.save", 0, false, "", playbookSave, {},
         [](const json& args) {
             const std::string name = argString(args, "name", "");
             return name.empty() ? std::string("want me to save what I just did as a playbook?")
                                 : "want me to save what I just did as the playbook \"" + name + "\"?";
         }});
    add({"playbook.get", 0, false, "", playbookGet, {}, playbookQuestion("want me to look up ", "?")});
    add({"playbook.list", 0, false, "", playbookList, {},
         [](const json&) { return std::string("want me to list your playbooks?"); }});
    add({"playbook.delete", 0, false, "", playbookDelete, {}, playbookQuestion("want me to delete ", " for good?")});
}

}  // namespace ToolRegistry

}  // namespace tamsel
