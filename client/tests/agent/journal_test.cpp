/*
 * Tests for the change journal. They check which undo calls each tool call produces, and that only
 * successful changing calls become entries in a compact JSON file capped at 400. They also cover
 * typed text shrinking to its length, notes and tasks cut at UTF-8 boundaries, the last completed
 * task's steps, damaged or held files never being overwritten, list windows, and rollback. The
 * fixture resets the journal and points the clock at its member `now`, which tests move between
 * records. Undo tools log each call into a shared static, so tests can assert rollback order and
 * which stored calls were ignored.
 */
#include "agent/journal.h"

#include <gtest/gtest.h>

#include <ctime>

#include "agent/actions.h"
#include "base/app_data.h"
#include "base/clock.h"
#include "base/text.h"
#include "support/deep_json.h"
#include "support/held_file.h"
#include "support/numbered.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Fixed epoch seconds, so stored timestamps are predictable; 1800000000 appears literally in
// expected JSON below.
constexpr std::int64_t kNow = 1'800'000'000;

using test::act;

// Converts actions through stepToJson so a computed undo list compares directly with the table's
// expected JSON arrays.
json callsJson(const std::vector<Action>& calls) {
    json out = json::array();
    for (const auto& c : calls) out.push_back(stepToJson(c));
    return out;
}

// Undo tools that answer as told and log their calls. The registry outlives
// every test, so the handlers keep their state in a static, not in a fixture.
struct UndoLog {
    // Each entry is the tool name, a space and its compact JSON args, in the order the handlers
    // ran.
    std::vector<std::string> calls;
};
// Function-local static, so it outlives each fixture; SetUp empties it before every test.
UndoLog& undoLog() {
    static UndoLog log;
    return log;
}
void addLoggingTool(const char* name, bool ok) {
    // The name is copied into the lambda as a std::string so the handler owns it. `ok` fixes the
    // answer, letting a test force an undo step to fail.
    ToolRegistry::add({name, 0, false, "", [name = std::string(name), ok](const json& args) {
                           undoLog().calls.push_back(name + " " + dumpCompact(args));
                           return ToolResult{ok, ok ? "done" : "it failed", "", false};
                       }});
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts each test with no in-memory journal, so entries from an earlier test cannot leak
        // in.
        resetChangeJournal();
        // Every record is stamped with the fixture's `now`; tests change it between calls to place
        // entries in time.
        setClock([this] { return now; });
        undoLog().calls.clear();
        addLoggingTool("win.revert", true);
        // The failing power plan tool makes any rollback of a power plan change partial.
        // app.launch is left unregistered, so app.close's undo finds no tool.
        addLoggingTool("win.powerPlan", false);
        // Registered so that, if a stored dev.run undo call were trusted, it would show up in the
        // log.
        addLoggingTool("dev.run", true);
    }
    void TearDown() override {
        // Drops the lambda that captures this fixture before the fixture is destroyed.
        setClock({});
        resetChangeJournal();
    }
    json fileJson() {
        // With no callback and exceptions off, bad JSON yields a discarded value rather than
        // throwing, so is_array and size assertions fail cleanly.
        return json::parse(test::readFileText(data.file("assistant_journal.json")), nullptr, false);
    }
    bool fileExists() { return std::filesystem::exists(data.file("assistant_journal.json")); }

    test::ScopedAppData data;
    std::int64_t now = kNow;
};

TEST(JournalUndoRules, TableOfCases) {
    // A plain boost applies five rows and only those are reverted; reverting
    // the aggressive five too would turn Start's ads, tips and widgets on.
    auto boostUndo = [](bool aggressive) {
        // Five plain rows, five more when aggressive, then the power plan reset to balanced,
        // always last.
        json calls = json::array();
        std::vector<const char*> rows = {"visual_effects_performance", "transparency_off", "startup_delay_off",
                                         "storage_sense_on", "game_mode_on"};
        if (aggressive)
            rows.insert(rows.end(), {"animations_off", "background_apps_off", "ads_in_start_off", "tips_off", "widgets_off"});
        for (const char* t : rows) calls.push_back({{"args", {{"name", t}}}, {"tool", "win.revert"}});
        calls.push_back({{"args", {{"plan", "balanced"}}}, {"tool", "win.powerPlan"}});
        return calls;
    };
    const json boost = boostUndo(false);
    const json boostAggressive = boostUndo(true);
    const json toBalanced = json::array({{{"args", {{"plan", "balanced"}}}, {"tool", "win.powerPlan"}}});
    const json turboOff = json::array({{{"args", {{"state", "off"}}}, {"tool", "win.turbo"}}});
    const json none = json::array();
    // Rows read as: tool, args, expected undo. Args without the needed field, or of the wrong JSON
    // type, give no undo. "balanced" and "off" match only in exact case, and tool names are
    // case-sensitive ("Win.Tweak" gives none). A service undo flips stop and start only, and needs
    // a non-empty name.
    const struct {
        const char* tool;
        json args;
        json undo;
    } cases[] = {
        {"win.tweak", {{"name", "dark_mode"}}, json::array({{{"args", {{"name", "dark_mode"}}}, {"tool", "win.revert"}}})},
        {"win.tweak", json::object(), none},
        {"win.tweak", "dark_mode", none},
        {"win.boostPerformance", json::object(), boost},
        {"win.boostPerformance", nullptr, boost},
        {"win.boostPerformance", {{"aggressive", false}}, boost},
        {"win.boostPerformance", {{"aggressive", true}}, boostAggressive},
        {"win.powerPlan", {{"plan", "balanced"}}, none},
        {"win.powerPlan", json::object(), toBalanced},
        {"win.powerPlan", {{"plan", "Balanced"}}, toBalanced},
        {"win.turbo", {{"state", "off"}}, none},
        {"win.turbo", {{"state", "OFF"}}, turboOff},
        {"win.turbo", json::object(), turboOff},
        {"win.theme", json::object(),
         json::array({{{"args", {{"name", "dark_mode"}}}, {"tool", "win.revert"}},
                      {{"args", {{"name", "light_mode"}}}, {"tool", "win.revert"}}})},
        {"win.service", {{"name", "Spooler"}, {"action", "stop"}},
         json::array({{{"args", {{"action", "start"}, {"name", "Spooler"}}}, {"tool", "win.service"}}})},
        {"win.service", {{"name", "Spooler"}, {"action", "start"}},
         json::array({{{"args", {{"action", "stop"}, {"name", "Spooler"}}}, {"tool", "win.service"}}})},
        {"win.service", {{"name", "Spooler"}}, none},
        {"win.service", {{"name", "Spooler"}, {"action", "restart"}}, none},
        {"win.service", {{"name", ""}, {"action", "stop"}}, none},
        {"file.newFolder", {{"path", "C:\\Users\\me\\New"}},
         json::array({{{"args", {{"path", "C:\\Users\\me\\New"}}}, {"tool", "file.delete"}}})},
        {"file.newFolder", json::object(), none},
        {"app.close", {{"name", "notepad"}}, json::array({{{"args", {{"name", "notepad"}}}, {"tool", "app.launch"}}})},
        {"sys.meetingMode", json::object(), json::array({{{"args", {{"on", false}}}, {"tool", "sys.meetingMode"}}})},
        {"sys.meetingMode", {{"on", false}}, none},
        {"sys.meetingMode", "on", none},
        {"ui.ocr", json::object(), none},
        {"Win.Tweak", {{"name", "dark_mode"}}, none},
    };
    // Streams the tool and args so a failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(callsJson(buildUndoCalls(act(c.tool, c.args))), c.undo) << c.tool << " " << c.args.dump();
}

// The first record's say text becomes the note instead of the detail "applied". Keys come out
// sorted, and ts is kNow.
TEST_F(JournalTest, RecordsChangesWithTheirUndoCallsAndNotes) {
    journalBeginTask("tidy up");
    journalRecord(act("win.tweak", {{"name", "dark_mode"}}, "dark mode is on"), true, "applied");
    journalRecord(act("sys.wallpaperNote"), true, "read the screen");
    json file = fileJson();
    ASSERT_TRUE(file.is_array());
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0], json::parse(R"({"done":{"args":{"name":"dark_mode"},"tool":"win.tweak"},"note":"dark mode is on",
        "task":"tidy up","ts":1800000000,"undo":[{"args":{"name":"dark_mode"},"tool":"win.revert"}],"undone":false})"));
    // With no say, the detail becomes the note. A change with no undo calls is still an entry,
    // with an empty undo array.
    EXPECT_EQ(file[1]["note"], "read the screen");
    EXPECT_EQ(file[1]["undo"], json::array());
    // Compact: one line.
    EXPECT_EQ(test::readFileText(data.file("assistant_journal.json")).find('\n'), std::string::npos);
}

TEST_F(JournalTest, The401stRecordDropsTheOldest) {
    // Prefills the cap exactly: 400 entries, "old 0" to "old 399".
    json full = json::array();
    for (int i = 0; i < 400; ++i)
        full.push_back({{"done", {{"args", json::object()}, {"tool", "sys.wallpaperNote"}}}, {"note", "old " + std::to_string(i)},
                        {"task", ""}, {"ts", kNow - 1000 + i}, {"undo", json::array()}, {"undone", false}});
    test::writeFileText(data.file("assistant_journal.json"), full.dump());
    // The 401st entry pushes out "old 0", so the size stays 400 and "old 1" becomes first.
    journalRecord(act("win.theme"), true, "newest");
    json file = fileJson();
    ASSERT_EQ(file.size(), 400u);
    EXPECT_EQ(file[0]["note"], "old 1");
    EXPECT_EQ(file[399]["note"], "newest");
}

TEST_F(JournalTest, FailedAndReadOnlyCallsWriteNothing) {
    journalBeginTask("look around");
    // A failed call is neither written nor kept as a step.
    journalRecord(act("win.tweak", {{"name", "dark_mode"}}), false, "no such tweak");
    EXPECT_FALSE(fileExists());
    // Read-only calls write no entry but still count as steps of the task.
    journalRecord(act("ui.read"), true, "text");
    journalRecord(act("journal.list"), true, "no changes in that window");
    EXPECT_FALSE(fileExists());
    journalEndTask(true);
    auto steps = journalLastTaskSteps();
    ASSERT_EQ(steps.size(), 2u);  // the read-only steps are steps, the failed call is not
    EXPECT_EQ(steps[0].tool, "ui.read");
    EXPECT_EQ(steps[1].tool, "journal.list");
}

// Only changes are entries: a flood of reading steps never pushes the
// user's real change out of the journal, so it can still be undone.
TEST_F(JournalTest, ReadingStepsNeverCrowdOutAChange) {
    journalBeginTask("tidy up");
    journalRecord(act("win.tweak", {{"name", "animations_off"}}), true, "done");
    // 2250 reading calls, far past the 400 cap.
    for (int i = 0; i < 450; ++i)
        for (const char* tool : {"reminder.list", "outlook.read", "ui.ocr", "notion.search", "slack.channels"})
            journalRecord(act(tool), true, "read");
    journalEndTask(true);
    // Reads the in-memory entries directly rather than the file.
    auto j = changeJournal().lock();
    ASSERT_EQ(j->entries.size(), 1u);
    EXPECT_EQ(j->entries[0].done.tool, "win.tweak");
}

// What ui.type typed is kept nowhere: not in the entries, the last task's
// steps (which playbooks are made from) or the file; only its length.
TEST_F(JournalTest, TypedTextIsKeptOnlyAsItsLength) {
    journalBeginTask("log in");
    journalRecord(act("ui.type", {{"text", "hunter2-secret"}, {"into", "Password"}}, "typing hunter2-secret"), true,
                  "typed");
    journalRecord(act("win.tweak", {{"name", "animations_off"}}), true, "done");
    journalEndTask(true);
    auto steps = journalLastTaskSteps();
    ASSERT_EQ(steps.size(), 2u);
    // "hunter2-secret" is 14 bytes, so only into and typed_length 14 remain. The say text
    // contained the secret and is emptied.
    EXPECT_EQ(steps[0].args, json::parse(R"({"into":"Password","typed_length":14})"));
    EXPECT_EQ(steps[0].say, "");
    ASSERT_TRUE(fileExists());
    // The win.tweak record forces a file write; searching it proves neither the args nor the say
    // text reached disk.
    EXPECT_EQ(test::readFileText(data.file("assistant_journal.json")).find("hunter2"), std::string::npos);
}

TEST_F(JournalTest, NotesAndTasksAreCutAtCharacterBoundaries) {
    // 79 bytes plus the 2-byte é would end at byte 81. The task limit shown is 80 bytes, so é is
    // dropped whole, leaving 79 't'.
    const std::string longTask = std::string(79, 't') + "\xC3\xA9" + "more";
    journalBeginTask(longTask);
    const std::string say = std::string(99, 'a') + "\xC3\xA9";  // "é" straddles byte 100
    journalRecord(act("win.turbo", {{"state", "on"}}, say), true, "turbo on");
    journalRecord(act("win.turbo", {{"state", "on"}}), true, std::string(150, 'd'));
    json file = fileJson();
    ASSERT_TRUE(file.is_array()) << "the file must stay valid JSON";
    ASSERT_EQ(file.size(), 2u);
    // The note limit is 100 bytes; é's bytes are 100 and 101, so the cut falls back to 99 'a'
    // rather than splitting the character.
    EXPECT_EQ(file[0]["note"], std::string(99, 'a'));
    EXPECT_EQ(file[0]["task"], std::string(79, 't'));
    // 150 'd' in the detail are cut to exactly 100, since ASCII has no boundary to respect.
    EXPECT_EQ(file[1]["note"], std::string(100, 'd'));  // no say: the detail
}

TEST_F(JournalTest, EndTaskKeepsTheLastCompletedTask) {
    journalBeginTask("first");
    journalRecord(act("win.theme"), true, "dark");
    journalEndTask(true);
    journalBeginTask("second");
    journalRecord(act("win.turbo"), true, "on");
    journalEndTask(false);  // stopped: the earlier task stays
    ASSERT_EQ(journalLastTaskSteps().size(), 1u);
    EXPECT_EQ(journalLastTaskSteps()[0].tool, "win.theme");
    journalBeginTask("third");
    journalRecord(act("win.turbo"), false, "failed");
    journalEndTask(true);  // completed without a successful step
    ASSERT_EQ(journalLastTaskSteps().size(), 1u);
    EXPECT_EQ(journalLastTaskSteps()[0].tool, "win.theme");
}

TEST_F(JournalTest, LoadSkipsBadEntriesAndDistrustsStoredUndoCalls) {
    // Only the last two items are usable entries. 7 is not an object, one entry has no tool, and
    // one has done as text, so all three are skipped. "undo is text" is kept but treated as having
    // no undo. "edited" carries a stored undo list that is not trusted.
    test::writeFileText(data.file("assistant_journal.json"), R"([
        7,
        {"done":{"args":{}},"note":"no tool","ts":1800000000,"undo":[]},
        {"done":"win.tweak","note":"done is text","ts":1800000000},
        {"done":{"args":{"name":"x"},"tool":"win.tweak"},"note":"undo is text","ts":1799999990,"undo":"win.revert"},
        {"done":{"args":{"name":"y"},"tool":"win.tweak"},"note":"edited","ts":1799999995,
         "undo":[{"args":{"command":"format c:"},"tool":"dev.run"},{"args":{"name":"y"},"tool":"win.revert"},5]}
    ])");
    // A start time of 0 covers every entry; the list is newest first by ts and joined by "; ".
    EXPECT_EQ(journalListTool(0), journalClockText(1799999995) + " edited; " + journalClockText(1799999990) +
                                      " undo is text (can't be undone)");
    // The undo list for "edited" is rebuilt from its done call, so only win.revert y runs. The
    // injected dev.run never executes, as the log assertion confirms.
    EXPECT_EQ(journalUndoTool(0), "rolled back 1 change. can't undo: undo is text");
    EXPECT_EQ(undoLog().calls, std::vector<std::string>{"win.revert {\"name\":\"y\"}"});
}

TEST_F(JournalTest, HistoryInAnUnreadableOrDamagedFileIsNotWiped) {
    const auto path = data.file("assistant_journal.json");
    // A folder where the file should be reads as "cannot be read right now".
    std::filesystem::create_directory(path);
    journalRecord(act("win.turbo", {{"state", "on"}}), true, "turbo on");
    std::filesystem::remove(path);
    // Once the file is readable again, the next record merges: the older stored entry first, then
    // both in-memory ones.
    test::writeFileText(path, R"([{"done":{"args":{"name":"a"},"tool":"win.tweak"},"note":"older","ts":1700000000,
        "undo":[{"args":{"name":"a"},"tool":"win.revert"}],"undone":false}])");
    journalRecord(act("win.theme"), true, "theme");
    json file = fileJson();
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0]["note"], "older");
    EXPECT_EQ(file[1]["note"], "turbo on");
    EXPECT_EQ(file[2]["note"], "theme");

    // Drops in-memory state, so the truncated file below is what gets loaded.
    resetChangeJournal();
    test::writeFileText(path, R"([{"done":{"tool":"win.th)");
    journalRecord(act("win.theme"), true, "after damage");
    // The damaged text is moved aside verbatim to a .bad file, and a fresh file holds only the new
    // entry.
    EXPECT_EQ(test::readFileText(data.file("assistant_journal.json.bad")), R"([{"done":{"tool":"win.th)");
    ASSERT_EQ(fileJson().size(), 1u);
    EXPECT_FALSE(test::hasTemporaryFiles(data.path()));
}

TEST_F(JournalTest, AHeldFileIsNeverWrittenOverAndCatchesUpAfterwards) {
    const auto path = data.file("assistant_journal.json");
    journalRecord(act("win.tweak", {{"name", "tips_off"}}), true, "first");
    const std::string before = test::readFileText(path);
    {
        // While held, saving fails; the record and the rollback still happen in memory.
        test::HeldFile held(path);
        ASSERT_TRUE(held.held());
        journalRecord(act("win.tweak", {{"name", "widgets_off"}}), true, "second");
        const std::string text = journalUndoTool(0);
        EXPECT_NE(text.find("couldn't save the journal"), std::string::npos) << text;
    }
    // The held file keeps its earlier content untouched.
    EXPECT_EQ(test::readFileText(path), before);
    // After release the next save writes all three, including the second entry's undone mark made
    // during the hold.
    journalRecord(act("win.theme"), true, "third");
    json file = fileJson();
    ASSERT_EQ(file.size(), 3u) << file.dump();
    EXPECT_EQ(file[1]["note"], "second");
    EXPECT_EQ(file[1]["undone"], true);
}

// Builds a local timestamp for a given hour and minute on a fixed day; tm_mon counts from 0.
std::int64_t localTime(int hour, int minute) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 6;
    t.tm_mday = 14;
    t.tm_hour = hour;
    t.tm_min = minute;
    // -1 lets mktime decide daylight saving, so the local hour stays as given.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

// Hours have no leading zero; hour 0 reads as 12am and hour 12 as 12pm.
TEST(JournalClock, TwelveHourText) {
    EXPECT_EQ(journalClockText(localTime(0, 5)), "12:05am");
    EXPECT_EQ(journalClockText(localTime(9, 5)), "9:05am");
    EXPECT_EQ(journalClockText(localTime(12, 0)), "12:00pm");
    EXPECT_EQ(journalClockText(localTime(13, 0)), "1:00pm");
    EXPECT_EQ(journalClockText(localTime(23, 59)), "11:59pm");
}

TEST_F(JournalTest, ListWindowsAndLimits) {
    now = kNow - 90;
    journalRecord(act("sys.wallpaperNote"), true, "ninety seconds ago");
    now = kNow - 30;
    // An empty detail with no say makes the list show the tool name instead.
    journalRecord(act("sys.wallpaperNote"), true, "");
    now = kNow;
    const ToolSpec* list = nullptr;
    // Makes journal.list findable in the registry so it can run as a tool.
    ToolRegistry::registerJournalTools();
    list = ToolRegistry::find("journal.list");
    ASSERT_NE(list, nullptr);
    const std::string both = journalClockText(kNow - 30) + " sys.wallpaperNote (can't be undone); " +
                             journalClockText(kNow - 90) + " ninety seconds ago (can't be undone)";
    const std::string recent = journalClockText(kNow - 30) + " sys.wallpaperNote (can't be undone)";
    const struct {
        json args;
        std::string text;
    } cases[] = {
        {json::object(), both}, {{{"minutes", 0}}, recent},   {{{"minutes", -5}}, recent}, {{{"minutes", 1}}, recent},
        {{{"minutes", 2}}, both}, {{{"minutes", "2"}}, both}, {"not an object", both},
    };
    for (const auto& c : cases) {
        ToolResult r = runTool(*list, c.args);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.screenChanged);
        EXPECT_EQ(r.detail, c.text) << c.args.dump();
    }
    // A start after every entry yields the fixed "no changes in that window" text.
    EXPECT_EQ(journalListTool(kNow + 1), "no changes in that window");
    // An entry exactly at the window's start is in it.
    EXPECT_EQ(journalListTool(kNow - 30), recent);
}

TEST_F(JournalTest, ListShowsFifteenAndStopsAtTheFirstOlderEntry) {
    now = kNow + 1000;
    // Recorded first but stamped after every later entry.
    journalRecord(act("sys.wallpaperNote"), true, "recorded early, stamped late");
    now = kNow - 5000;
    journalRecord(act("sys.wallpaperNote"), true, "old");
    // 16 entries, n0 to n15, stamped kNow to kNow+15.
    for (int i = 0; i < 16; ++i) {
        now = kNow + i;
        journalRecord(act("sys.wallpaperNote"), true, test::numbered("n", i));
    }
    // Walks newest-first by record order and shows at most 15: n15 down to n1 gives 14 separators,
    // and n0 is left out.
    std::string text = journalListTool(kNow - 100);
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 14) << text;
    EXPECT_NE(text.find(" n15 "), std::string::npos);
    EXPECT_EQ(text.find(" n0 "), std::string::npos);
    text = journalListTool(kNow);
    // The walk stops at the first entry older than the start ("old"), so "stamped late", recorded
    // before it, is never reached.
    EXPECT_EQ(text.find("stamped late"), std::string::npos);  // behind the older entry
}

TEST_F(JournalTest, RollbackMarksEntriesAndNamesWhatItCannotUndo) {
    // Guards the premise that app.close's undo tool, app.launch, is missing.
    ASSERT_EQ(ToolRegistry::find("app.launch"), nullptr);
    ToolRegistry::registerJournalTools();
    journalRecord(act("sys.wallpaperNote"), true, "opened the settings");
    journalRecord(act("win.tweak", {{"name", "dark_mode"}}), true, "dark mode");
    journalRecord(act("win.powerPlan", {{"plan", "high"}}), true, "high performance");  // its undo fails
    journalRecord(act("app.close", {{"name", "notepad"}}), true, "closed notepad");     // undo tool missing

    // Rolls back newest first. app.close finds no tool and powerPlan's undo fails, so both are
    // partial; only dark mode fully succeeds. The read step is named as impossible to undo.
    ToolResult r = runTool(*ToolRegistry::find("journal.undo"), json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.screenChanged);
    EXPECT_EQ(r.detail, "rolled back 1 change (2 partially). can't undo: opened the settings");
    // app.launch never appears because it isn't registered; order follows the newest-first walk.
    EXPECT_EQ(undoLog().calls, (std::vector<std::string>{"win.powerPlan {\"plan\":\"balanced\"}",
                                                         "win.revert {\"name\":\"dark_mode\"}"}));
    json file = fileJson();
    ASSERT_EQ(file.size(), 4u);
    // Entries with no undo stay unmarked; partial rollbacks are still marked undone, so a second
    // rollback skips them.
    EXPECT_EQ(file[0]["undone"], false);
    EXPECT_EQ(file[1]["undone"], true);
    EXPECT_EQ(file[2]["undone"], true);
    EXPECT_EQ(file[3]["undone"], true);

    EXPECT_EQ(journalUndoTool(0), "rolled back 0 changes. can't undo: opened the settings");
    const std::string t = journalClockText(kNow);
    EXPECT_EQ(journalListTool(0), t + " closed notepad (undone); " + t + " high performance (undone); " + t +
                                      " dark mode (undone); " + t + " opened the settings (can't be undone)");

    // Marks survive a restart.
    resetChangeJournal();
    // Undone marks are read back from the file after the in-memory state is dropped.
    EXPECT_EQ(journalUndoTool(0), "rolled back 0 changes. can't undo: opened the settings");
}

TEST_F(JournalTest, RollbackOfOnlyUndoableChangesAndOfManyUnnamedOnes) {
    journalRecord(act("win.tweak", {{"name", "a"}}), true, "a");
    journalRecord(act("win.tweak", {{"name", "b"}}), true, "b");
    // When everything rolls back, the reply has no "can't undo" clause.
    EXPECT_EQ(journalUndoTool(0), "rolled back 2 changes");
    EXPECT_EQ(journalUndoTool(0), "nothing to roll back in that window");
    for (int i = 1; i <= 6; ++i) journalRecord(act("sys.wallpaperNote"), true, "read " + std::to_string(i));
    // Only the four newest of the six unundoable notes are named, newest first.
    EXPECT_EQ(journalUndoTool(0), "rolled back 0 changes. can't undo: read 6; read 5; read 4; read 3");
}

TEST_F(JournalTest, AFileNestedTooDeepIsNeverWrittenOver) {
    const auto path = data.file("assistant_journal.json");
    // For each depth in kTooDeepLevels, the file nests deeper than the loader accepts.
    for (int levels : test::kTooDeepLevels) {
        resetChangeJournal();
        const std::string deep = "[{\"done\":" + test::objectNesting("args", levels - 1) + ",\"ts\":1}]";
        test::writeFileText(path, deep);
        journalRecord(act("win.theme"), true, "theme");
        // Loading fails, so saving is refused and the undo reply reports it.
        EXPECT_NE(journalUndoTool(0).find("couldn't save the journal"), std::string::npos) << levels;
        // The file is compared byte for byte to prove nothing rewrote it.
        EXPECT_TRUE(test::readFileText(path) == deep) << levels;
    }
}

}  // namespace
}  // namespace tamsel
