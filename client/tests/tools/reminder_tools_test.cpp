/*
 * Tests the scheduler pass and the three reminder tools as the agent's executor runs them. The
 * fixture registers the tools into a scoped registry and opens a ScopedReminders store whose clock
 * is frozen on a Wednesday afternoon. Tests seed the in-memory list with putReminders and then
 * call reminderSchedulerPass or runStep. They then check three things: the stored list, the
 * reminders file on disk and the words handed back for speech. runStep goes through executeAction
 * with default guardrails, so every reply is checked as a plan would receive it.
 */
#include "tools/reminder_tools.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "agent/executor.h"
#include "agent/actions.h"
#include "support/numbered.h"
#include "tools/reminder_scope.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::localUnix;

// Sets only the fields a test varies; weekday and done keep the Reminder defaults. An empty id is
// allowed, and the cancel test uses one to show that an empty id never matches.
Reminder reminder(std::string text, std::string kind, std::int32_t hour, std::int32_t minute, std::int64_t nextFire,
                  std::string id = {}) {
    Reminder r;
    r.id = std::move(id);
    r.text = std::move(text);
    r.kind = std::move(kind);
    r.hour = hour;
    r.minute = minute;
    r.next_fire = nextFire;
    return r;
}

// Keeps list order, so expectations check the order as well as the contents.
std::vector<std::string> texts(const std::vector<Reminder>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.text);
    return out;
}

// Reads the file on disk, not the store, so a save that never happened shows up here; json::at
// throws if "reminders" or a "text" key is missing.
std::vector<std::string> fileTexts(const std::filesystem::path& file) {
    std::vector<std::string> out;
    json doc = json::parse(test::readFileText(file));
    for (const auto& r : doc.at("reminders")) out.push_back(r.at("text").get<std::string>());
    return out;
}

// test::act names the tool, and the args replace whatever it carried. The code out-parameter must
// stay empty even for refused calls, because refusals come back as ToolResult words, not as an
// executor code.
ToolResult runStep(const std::string& tool, json args) {
    Action step = test::act(tool);
    step.args = std::move(args);
    std::string code;
    ToolResult r = executeAction(GuardrailSettings{}, step, code);
    EXPECT_EQ(code, "") << tool;
    return r;
}

class ReminderToolsTest : public ::testing::Test {
protected:
    // The body runs after every member is built, so the tools go into the registry that the scoped
    // registry member has already put in place.
    ReminderToolsTest() { ToolRegistry::registerReminderTools(); }
    test::ScopedToolRegistry registry;
    // 2024-06-12 14:03:20 local, a Wednesday.
    test::ScopedReminders scope{localUnix(2024, 6, 12, 14, 3, 20)};
    // Equals the scope's frozen clock, so expectations such as now + 600 line up with what the
    // tools compute.
    std::int64_t now = localUnix(2024, 6, 12, 14, 3, 20);
};

TEST_F(ReminderToolsTest, PassesFireDueRemindersOnceAndMoveRepeatsOn) {
    std::vector<Reminder> fired;
    reminderStore().with([&](ReminderStore& store) { store.onFire = [&](const Reminder& r) { fired.push_back(r); }; });
    // 08:00 on the same day, before the frozen 14:03, so every reminder here is set relative to a
    // time already past.
    const std::int64_t eight = localUnix(2024, 6, 12, 8, 0, 0);
    Reminder finished = reminder("finished", "once", 9, 0, eight - 100, "d");
    finished.done = true;
    // "never" has next_fire 0 and is never announced. "finished" is due but done, so it is not
    // announced either, and it is gone from the list after the pass that fires.
    test::putReminders({reminder("never", "once", 9, 0, 0, "z"), finished,
                        reminder("daily", "daily", 8, 0, eight, "a"),
                        reminder("once", "once", 9, 0, eight + 7, "b"),
                        reminder("later", "once", 9, 0, eight + 3600, "c")});

    // A pass that fires nothing writes nothing.
    reminderSchedulerPass(eight - 1);
    // At eight - 1 nothing is due yet, and the file check below shows the pass saved nothing.
    EXPECT_TRUE(fired.empty());
    EXPECT_FALSE(std::filesystem::exists(scope.file()));

    reminderSchedulerPass(eight + 12);  // the once reminder came due 5 s ago
    // Announced in list order: "daily" was due 12 s earlier and "once" 7 s later than eight.
    ASSERT_EQ(texts(fired), (std::vector<std::string>{"daily", "once"}));
    EXPECT_FALSE(fired[1].done);                // handed over as it was when due
    // The daily reminder is handed over before it is moved, so onFire still sees the time it fired
    // for.
    EXPECT_EQ(fired[0].next_fire, eight);
    const auto after = test::storedReminders();
    EXPECT_EQ(texts(after), (std::vector<std::string>{"never", "daily", "later"}));
    // The daily reminder moves to 08:00 the next day; the once reminder is dropped.
    EXPECT_EQ(after[1].next_fire, localUnix(2024, 6, 13, 8, 0, 0));
    EXPECT_EQ(fileTexts(scope.file()), (std::vector<std::string>{"never", "daily", "later"}));

    fired.clear();
    // "daily" now points at tomorrow and "once" is gone, so a second pass within the same minute
    // fires nothing twice.
    reminderSchedulerPass(eight + 40);  // the same minute again
    EXPECT_TRUE(fired.empty());
    EXPECT_NE(reminderList().find("You have 3 reminders: never at "), std::string::npos);
}

// An announcement that throws loses nothing: the reminder stays as it was,
// in the list and the file, and the next pass announces it again; the others
// of the pass are announced and retired as usual.
TEST_F(ReminderToolsTest, ReminderWhoseAnnouncementThrowsIsKeptForTheNextPass) {
    const std::int64_t eight = localUnix(2024, 6, 12, 8, 0, 0);
    bool failing = true;
    std::vector<std::string> said;
    reminderStore().with([&](ReminderStore& store) {
        store.onFire = [&](const Reminder& r) {
            if (failing && r.text != "fine") throw std::runtime_error("no voice");
            said.push_back(r.text);
        };
    });
    test::putReminders({reminder("pills", "once", 9, 0, eight, "a"), reminder("walk", "daily", 8, 0, eight, "b"),
                        reminder("fine", "once", 9, 0, eight, "c")});
    // Gives the store an empty file to read before the pass. The pass's save then has a read file
    // to replace, and the file check below sees exactly the kept list.
    test::writeFileText(scope.file(), R"({"reminders":[]})");
    ensureRemindersFileRead();

    // All three are due at eight + 5, but only "fine" gets through onFire; the other two throw.
    reminderSchedulerPass(eight + 5);
    EXPECT_EQ(said, (std::vector<std::string>{"fine"}));
    auto kept = test::storedReminders();
    ASSERT_EQ(texts(kept), (std::vector<std::string>{"pills", "walk"}));
    EXPECT_EQ(kept[0].next_fire, eight);
    EXPECT_FALSE(kept[0].done);
    // Even the daily one keeps its old next_fire, so it is still due on the next pass instead of
    // being skipped to tomorrow.
    EXPECT_EQ(kept[1].next_fire, eight);
    EXPECT_EQ(fileTexts(scope.file()), (std::vector<std::string>{"pills", "walk"}));

    failing = false;
    // At eight + 25 both kept reminders are still due and are announced in list order. "pills" is
    // then retired, and "walk" moves to the next day.
    reminderSchedulerPass(eight + 25);
    EXPECT_EQ(said, (std::vector<std::string>{"fine", "pills", "walk"}));
    kept = test::storedReminders();
    ASSERT_EQ(texts(kept), (std::vector<std::string>{"walk"}));
    EXPECT_EQ(kept[0].next_fire, localUnix(2024, 6, 13, 8, 0, 0));
    EXPECT_EQ(fileTexts(scope.file()), (std::vector<std::string>{"walk"}));
}

TEST_F(ReminderToolsTest, CreateWordsAndStoresEachKind) {
    ToolResult r = runStep("reminder.create", {{"text", "stretch"}, {"in_minutes", 10}});
    EXPECT_TRUE(r.ok);
    // in_minutes 10 from 14:03:20 gives 14:13:20; the seconds are kept in next_fire (now + 600)
    // but not spoken.
    EXPECT_EQ(r.detail, "Okay, I'll remind you to stretch at 2:13 PM.");
    EXPECT_EQ(r.say, r.detail);
    EXPECT_FALSE(r.screenChanged);
    auto list = test::storedReminders();
    ASSERT_EQ(list.size(), 1u);
    // The id is built from the scope's fixed tick source, a dash and a counter. The check below
    // shows that two creates under the same tick still get different ids.
    EXPECT_TRUE(std::regex_match(list[0].id, std::regex("r5348220-[0-9]+"))) << list[0].id;
    EXPECT_EQ(list[0].next_fire, now + 600);
    EXPECT_EQ(fileTexts(scope.file()), (std::vector<std::string>{"stretch"}));

    // Each row gives the args, the expected wording, the stored kind and the stored weekday.
    // Defaults: 9:00 and Sunday for weekly, and "message" when "text" is missing or not a string.
    // Hour 7.9 is truncated to 7. A daily reminder drops its weekday to -1. in_minutes of 0 or -5
    // is ignored. Hour 1e12 clamps to 23 and minute -1e12 to 0, so the time is 23:00, which is
    // still today after 14:03.
    const std::tuple<json, const char*, const char*, std::int32_t> rows[] = {
        {{{"message", "call mom"}, {"kind", "weekly"}}, "call mom every Sunday at 9:00 AM", "weekly", 0},
        {{{"text", "a"}, {"kind", "weekly"}, {"weekday", "fri"}, {"hour", 18}, {"minute", 5}},
         "a every Friday at 6:05 PM", "weekly", 5},
        {{{"text", "c"}, {"kind", "daily"}, {"weekday", 3}, {"hour", 7.9}}, "c every day at 7:00 AM", "daily", -1},
        {{{"text", "d"}, {"in_minutes", 0}}, "d at 9:00 AM tomorrow", "once", -1},
        {{{"text", "e"}, {"in_minutes", -5}, {"hour", 1e12}, {"minute", -1e12}}, "e at 11:00 PM", "once", -1},
        {{{"text", 5}, {"message", "f"}}, "f at 9:00 AM tomorrow", "once", -1},
    };
    for (const auto& [args, said, kind, weekday] : rows) {
        r = runStep("reminder.create", args);
        EXPECT_TRUE(r.ok) << args.dump();
        EXPECT_EQ(r.detail, std::string("Okay, I'll remind you to ") + said + ".") << args.dump();
        EXPECT_EQ(test::storedReminders().back().kind, kind) << args.dump();
        EXPECT_EQ(test::storedReminders().back().weekday, weekday) << args.dump();
    }
    const auto ids = test::storedReminders();
    EXPECT_NE(ids[0].id, ids[1].id);
    // A kind or a day it does not know is refused, never set as another.
    for (const auto& [args, refusal] : {std::pair<json, const char*>{{{"text", "b"}, {"kind", "hourly"}},
                                                                      "I can set a reminder for once, every day or every week"},
                                        {{{"text", "b"}, {"kind", "weekly"}, {"weekday", "someday"}},
                                         "I need a day of the week for that, like Monday"}}) {
        // Refused with a spoken reason; "hourly" is not stored as some other kind.
        r = runStep("reminder.create", args);
        EXPECT_FALSE(r.ok) << args.dump();
        EXPECT_EQ(r.detail, refusal) << args.dump();
    }
    // Neither refusal added anything to the store.
    EXPECT_EQ(test::storedReminders().size(), ids.size());

    // 240 bytes would end inside the "é": the text stops before it.
    const std::string long_text = std::string(239, 'a') + "\xC3\xA9" + std::string(59, 'b');
    // 239 ASCII bytes, 2 for the é and 59 more make 300. A cut at 240 bytes would split the é, so
    // the stored text keeps only the 239 a's.
    ASSERT_EQ(long_text.size(), 300u);
    r = runStep("reminder.create", {{"text", long_text}});
    EXPECT_EQ(test::storedReminders().back().text, std::string(239, 'a'));
    EXPECT_EQ(r.detail, "Okay, I'll remind you to " + std::string(239, 'a') + " at 9:00 AM tomorrow.");
}

TEST_F(ReminderToolsTest, TheHundredAndFirstDropsTheOldest) {
    std::vector<Reminder> full;
    // Fills the store to kMaxReminders; the assertions below hold only if that limit is 100.
    for (int i = 0; i < 100; ++i) full.push_back(reminder(test::numbered("task ", i), "daily", 9, 0, now + 60));
    test::putReminders(full);
    // A create with no time lands after the others. The entry at the front is dropped, so the list
    // now starts with "task 1".
    EXPECT_TRUE(runStep("reminder.create", {{"text", "task 100"}}).ok);
    const auto list = test::storedReminders();
    ASSERT_EQ(list.size(), kMaxReminders);
    EXPECT_EQ(list.front().text, "task 1");
    EXPECT_EQ(list.back().text, "task 100");
    EXPECT_EQ(fileTexts(scope.file()).size(), kMaxReminders);
}

TEST_F(ReminderToolsTest, CancelByTextOrIdNeverByNothing) {
    test::putReminders({reminder("no id here", "once", 9, 0, now + 60),
                        reminder("see the Dentist", "once", 9, 0, now + 60, "r1-0"),
                        reminder("dentist again", "daily", 9, 0, now + 60, "r1-1"),
                        reminder("plants", "daily", 9, 0, now + 60, "r1-2")});
    // Rows are applied in order, each on what the previous rows left. Text matching ignores case
    // and takes the first match in list order, so "see the Dentist" goes before "dentist again". A
    // string id is tried first: "r1-2" removes "plants" although the text would match "dentist". A
    // non-string id falls back to the text. "R1-0" matches nothing that is left.
    const std::tuple<json, bool, const char*, std::vector<std::string>> rows[] = {
        {json::object(), false, "I couldn't find a reminder like that.", {"no id here", "see the Dentist", "dentist again", "plants"}},
        {{{"id", ""}}, false, "I couldn't find a reminder like that.", {"no id here", "see the Dentist", "dentist again", "plants"}},
        {{{"text", "DENTIST"}}, true, "Done, I've canceled the reminder to see the Dentist.", {"no id here", "dentist again", "plants"}},
        {{{"id", "r1-2"}, {"text", "dentist"}}, true, "Done, I've canceled the reminder to plants.", {"no id here", "dentist again"}},
        {{{"id", 7}, {"text", "again"}}, true, "Done, I've canceled the reminder to dentist again.", {"no id here"}},
        {{{"id", "R1-0"}}, false, "I couldn't find a reminder like that.", {"no id here"}},
    };
    for (const auto& [args, ok, said, left] : rows) {
        ToolResult r = runStep("reminder.cancel", args);
        EXPECT_EQ(r.ok, ok) << args.dump();
        EXPECT_EQ(r.detail, said) << args.dump();
        EXPECT_EQ(r.say, said) << args.dump();
        EXPECT_EQ(texts(test::storedReminders()), left) << args.dump();
    }
    // The file follows each cancel and ends with what the last row left.
    EXPECT_EQ(fileTexts(scope.file()), (std::vector<std::string>{"no id here"}));
}

TEST_F(ReminderToolsTest, ListSaysWhatIsLeft) {
    // An empty store gets a sentence, not an empty string.
    EXPECT_EQ(runStep("reminder.list", json::object()).detail, "You don't have any reminders set right now.");
    Reminder done = reminder("gone", "once", 9, 0, now + 60);
    done.done = true;
    test::putReminders({done});
    // Null args are accepted for a list. A done reminder counts as nothing to list.
    ToolResult r = runStep("reminder.list", nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.say, "You don't have any reminders set right now.");
    Reminder weekly = reminder("call mom", "weekly", 10, 0, now + 60);
    weekly.weekday = 0;
    test::putReminders({done, weekly});
    // One remaining reminder is worded in the singular, and the done one is left out.
    EXPECT_EQ(reminderList(), "You have one reminder: call mom every Sunday at 10:00 AM.");
    // A once reminder later the same day is worded with no day.
    test::putReminders({weekly, reminder("take the pizza out", "once", 19, 15, localUnix(2024, 6, 12, 19, 15))});
    EXPECT_EQ(reminderList(),
              "You have 2 reminders: call mom every Sunday at 10:00 AM; take the pizza out at 7:15 PM.");
}

// Whatever the plan sends, each tool answers in words and a refused call
// stores nothing.
TEST_F(ReminderToolsTest, BadArgumentsAreAnsweredAndChangeNothing) {
    const std::string need = "I need to know what to remind you about.";
    // Args that are not an object, and a text that is not a non-empty string, give the same
    // request for a subject. An empty "text" is not replaced by "message". Time fields must be
    // JSON numbers: a string, a bool, null, an array or an object is refused by field name.
    const std::pair<json, std::string> creates[] = {
        {json::object(), need},
        {nullptr, need},
        {json::array({"text", "x"}), need},
        {7, need},
        {"remind me", need},
        {{{"text", 5}}, need},
        {{{"text", nullptr}, {"message", json::array()}}, need},
        {{{"text", ""}, {"message", "ignored when text is there"}}, need},
        {{{"text", "x"}, {"hour", "9"}}, "hour must be a number"},
        {{{"text", "x"}, {"hour", true}}, "hour must be a number"},
        {{{"text", "x"}, {"minute", nullptr}}, "minute must be a number"},
        {{{"text", "x"}, {"in_minutes", json::array({10})}}, "in_minutes must be a number"},
        {{{"text", "x"}, {"in_minutes", {{"n", 1}}}}, "in_minutes must be a number"},
    };
    for (const auto& [args, said] : creates) {
        ToolResult r = runStep("reminder.create", args);
        EXPECT_FALSE(r.ok) << args.dump();
        EXPECT_EQ(r.detail, said) << args.dump();
        EXPECT_EQ(r.say, said) << args.dump();
    }
    // No refused create stored anything or created the file.
    EXPECT_TRUE(test::storedReminders().empty());
    EXPECT_FALSE(std::filesystem::exists(scope.file()));
    // Cancel refuses each of these args, while list answers normally whatever it is sent.
    for (const json& args : {json(nullptr), json(7), json("x"), json::array(), json{{"id", nullptr}}}) {
        EXPECT_FALSE(runStep("reminder.cancel", args).ok) << args.dump();
        EXPECT_TRUE(runStep("reminder.list", args).ok) << args.dump();
    }

    // Odd bytes are kept as text; what leaves the tool and the file is valid UTF-8.
    ToolResult r = runStep("reminder.create", {{"text", "a\x01\x1f" "b\xff\xfe"}});
    EXPECT_TRUE(r.ok);
    // The control bytes pass through unchanged. Each of \xff and \xfe becomes one U+FFFD
    // replacement character, both in the reply and in the file.
    EXPECT_EQ(r.detail, "Okay, I'll remind you to a\x01\x1f" "b\xEF\xBF\xBD\xEF\xBF\xBD at 9:00 AM tomorrow.");
    EXPECT_EQ(fileTexts(scope.file()), (std::vector<std::string>{"a\x01\x1f" "b\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST(ReminderTools, RegisteredSafeAndLocal) {
    test::ScopedToolRegistry registry;
    ToolRegistry::registerReminderTools();
    for (const char* name : {"reminder.create", "reminder.list", "reminder.cancel"}) {
        // Each reminder tool is registered with risk 0 and no connector.
        const ToolSpec* spec = ToolRegistry::find(name);
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->risk, 0) << name;
        EXPECT_FALSE(spec->connector) << name;
        EXPECT_EQ(spec->connectorId, "") << name;
    }
}

}  // namespace
}  // namespace tamsel
