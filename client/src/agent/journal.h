#pragma once
// The change journal: every change the assistant made on the PC, each with the
// calls that take it back, kept in "assistant_journal.json"; and the steps of
// the task in progress and of the last completed one, which a playbook saves.
// The voice task worker feeds it from its own thread: journalBeginTask before
// a plan runs, journalRecord from the executor's onToolResult, journalEndTask
// after.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/plan.h"
#include "agent/tools.h"
#include "base/guarded.h"

namespace tamsel {

struct JournalEntry {
    std::int64_t ts = 0;    // seconds since 1970
    std::string task;       // the task's text, at most 80 bytes
    std::string note;       // the step's say line, else the result's detail; at most 100 bytes
    Action done;            // the call that made the change
    std::vector<Action> undo;  // the calls that take it back, in order; empty: can't be undone
    bool undone = false;
    // In memory only: finds the entry again after the lock was let go.
    std::uint64_t serial = 0;
};

// The process's one journal is reached under its lock (changeJournal()),
// which also keeps its file to one reader or writer at a time.
struct ChangeJournal {
    std::vector<JournalEntry> entries;  // oldest first; at most 400 after each record
    std::vector<Action> currentSteps;   // successful steps of the task in progress
    std::vector<Action> lastTaskSteps;  // currentSteps of the last completed task that had any
    std::string currentTask;
    bool loaded = false;
    std::uint64_t nextSerial = 1;
};

inline constexpr std::size_t kJournalMaxEntries = 400;
inline constexpr std::size_t kJournalTaskBytes = 80;
inline constexpr std::size_t kJournalNoteBytes = 100;

// The process's one journal.
Guarded<ChangeJournal>& changeJournal();

void journalBeginTask(const std::string& text);
// A failed call (ok false) is ignored; a read-only tool is a step but no entry.
void journalRecord(const Action& step, bool ok, const std::string& detail);
void journalEndTask(bool completed);

// Both take the journal as reached under its lock. The file is read once per
// process; a file that exists but cannot be read now is tried again at the
// next use, and until then nothing is written over it, so a moment's lock
// never wipes the history.
// saveJournal is false when the file was not written; the entries stay in
// memory and every later save writes them all.
void loadJournal(ChangeJournal& journal);
bool saveJournal(ChangeJournal& journal);

// Forgets everything in memory; the file is read again at the next use.
void resetChangeJournal();

// A copy, taken under the journal's lock.
std::vector<Action> journalLastTaskSteps();

// The calls that undo one performed call (from its tool and args only).
std::vector<Action> buildUndoCalls(const Action& step);
// The step as it may be stored: ui.type's text replaced by its length.
Action withoutTypedText(const Action& step);
// Tools whose successful calls are steps but not changes.
bool isReadOnlyTool(std::string_view tool);

// {"args", "tool"}; say, risk and confirm are not kept.
nlohmann::json stepToJson(const Action& action);
// tool from "tool" (empty when absent or not text), args from "args" (an empty
// object when absent); empty tool for a value that is not an object.
Action stepFromJson(const nlohmann::json& value);

// "9:05am": a time in seconds since 1970, in local time on a 12-hour clock.
std::string journalClockText(std::int64_t ts);

// The minutes an undo step reaches back (its "minutes", 60 unless told, at
// least 1), and how many changes that would take back now.
std::int64_t journalUndoMinutes(const nlohmann::json& args);
std::size_t journalChangesWithin(std::int64_t minutes);

// The texts of journal.list and journal.undo over the entries at or after since.
std::string journalListTool(std::int64_t since);
std::string journalUndoTool(std::int64_t since);

namespace ToolRegistry {
// journal.list, journal.undo and the four playbook tools.
void registerJournalTools();
}  // namespace ToolRegistry

}  // namespace tamsel
