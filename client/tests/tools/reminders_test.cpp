/*
 * Tests the reminder model below the tools. It covers next-fire times in two real time zones
 * across daylight-saving changes, clock, weekday and schedule wording, loading and saving the JSON
 * file, seeding the store through import, and refusing JSON nested too deep. Tests that touch the
 * store or the file open a ScopedReminders, which gives them a fresh data folder and a frozen
 * clock. The zone test runs only where ScopedTimeZone and localtime_r are built, outside Windows.
 * Results are compared through reminderToJson, so every saved field is checked.
 */
#include "tools/reminders.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tools/reminder_scope.h"
#include "support/deep_json.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::localUnix;

// Its argument order differs from the tools test: weekday comes before next_fire, and both have
// defaults.
Reminder reminder(std::string text, std::string kind, std::int32_t hour, std::int32_t minute,
                  std::int32_t weekday = -1, std::int64_t nextFire = 0, std::string id = {}) {
    Reminder r;
    r.id = std::move(id);
    r.text = std::move(text);
    r.kind = std::move(kind);
    r.hour = hour;
    r.minute = minute;
    r.weekday = weekday;
    r.next_fire = nextFire;
    return r;
}

// Compares lists through the same serializer the file uses, so every saved field takes part in the
// comparison.
json asJson(const std::vector<Reminder>& list) {
    json array = json::array();
    for (const auto& r : list) array.push_back(reminderToJson(r));
    return array;
}

#ifndef _WIN32
// Every row in both zones, each side of both daylight-saving changes: a
// daily time stays the same wall-clock time across a change.
TEST(ReminderTime, NextFireFollowsTheLocalClockInBothZones) {
    // Year 0 in want stands for now + 900, which is what in_minutes 15 gives.
    struct Row {
        const char* what;
        const char* kind;
        std::int32_t hour, minute, weekday, inMinutes;
        int now[6];
        int want[6];  // a local time; year 0 means now + 900
    };
    // 2024-06-10 is a Monday.
    const Row rows[] = {
        {"a few seconds before", "once", 9, 0, -1, 0, {2024, 6, 12, 8, 59, 30}, {2024, 6, 12, 9, 0, 0}},
        {"exactly at the time", "once", 9, 0, -1, 0, {2024, 6, 12, 9, 0, 0}, {2024, 6, 13, 9, 0, 0}},
        {"in minutes wins", "weekly", 3, 7, 5, 15, {2024, 6, 12, 9, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"hour and minute clamped", "daily", 30, -5, -1, 0, {2024, 6, 12, 10, 0, 0}, {2024, 6, 12, 23, 0, 0}},
        {"weekly later the same day", "weekly", 9, 0, 1, 0, {2024, 6, 10, 10, 0, 0}, {2024, 6, 17, 9, 0, 0}},
        {"weekly earlier the same day", "weekly", 9, 0, 1, 0, {2024, 6, 10, 8, 0, 0}, {2024, 6, 10, 9, 0, 0}},
        {"weekly any day is daily", "weekly", 9, 0, -1, 0, {2024, 6, 12, 10, 0, 0}, {2024, 6, 13, 9, 0, 0}},
        {"over the year's end", "once", 9, 0, -1, 0, {2024, 12, 31, 23, 30, 0}, {2025, 1, 1, 9, 0, 0}},
    };
    struct Change {
        const char* zone;
        int spring[3];
        int autumn[3];
    };
    // Each zone's spring and autumn change dates in 2024. 09:00 on those days exists exactly once
    // in both zones.
    const Change zones[] = {{"Europe/Berlin", {2024, 3, 31}, {2024, 10, 27}},
                            {"America/New_York", {2024, 3, 10}, {2024, 11, 3}}};
    for (const auto& z : zones) {
        test::ScopedTimeZone tz(z.zone);
        for (const auto& row : rows) {
            // Computed after ScopedTimeZone is set, so both now and want are read in the zone
            // under test.
            const std::int64_t now = localUnix(row.now[0], row.now[1], row.now[2], row.now[3], row.now[4], row.now[5]);
            const std::int64_t want =
                row.want[0] == 0 ? now + 900
                                 : localUnix(row.want[0], row.want[1], row.want[2], row.want[3], row.want[4], row.want[5]);
            EXPECT_EQ(computeNextFire(row.kind, row.hour, row.minute, row.weekday, row.inMinutes, now), want)
                << z.zone << ": " << row.what;
        }
        for (const int* day : {z.spring, z.autumn}) {
            // Set the evening before the change, fired the morning after it.
            const std::int64_t before = localUnix(day[0], day[1], day[2] - 1, 10, 0, 0);
            const std::int64_t got = computeNextFire("daily", 9, 0, -1, 0, before);
            EXPECT_EQ(got, localUnix(day[0], day[1], day[2], 9, 0, 0)) << z.zone << " " << day[1] << "/" << day[2];
            std::tm local{};
            const std::time_t t = static_cast<std::time_t>(got);
            localtime_r(&t, &local);
            EXPECT_EQ(local.tm_hour, 9) << z.zone;
            // And the scheduler's own step, a minute past the firing, lands on the next day's 09:00.
            EXPECT_EQ(computeNextFire("daily", 9, 0, -1, 0, got + 12 + 60), localUnix(day[0], day[1], day[2] + 1, 9, 0))
                << z.zone;
        }
    }
}
#endif

TEST(ReminderTime, ClockWeekdayAndScheduleWording) {
    // 0 is 12 AM and 12 is 12 PM. Out-of-range parts clamp first: 30:-5 becomes 23:00, and -4:75
    // becomes 0:59, spoken as 12:59 AM.
    const std::tuple<int, int, const char*> clocks[] = {
        {9, 5, "9:05 AM"},   {0, 0, "12:00 AM"},   {12, 30, "12:30 PM"}, {21, 0, "9:00 PM"},
        {23, 59, "11:59 PM"}, {12, 0, "12:00 PM"}, {30, -5, "11:00 PM"}, {-4, 75, "12:59 AM"},
    };
    for (auto [h, m, want] : clocks) EXPECT_EQ(formatReminderClock(h, m), want) << h << ":" << m;

    // Integers 0 to 6 are kept, and other integers, including the largest unsigned, give -1. Names
    // are matched without case, and some longer forms are accepted ("Monday", "mondays", "Wednes",
    // "thurs"), while "mo" and "monkey" are not. A digit string in range counts. Floats, bools,
    // null, objects, arrays, a trailing control byte and invalid UTF-8 give -1.
    const std::pair<json, int> days[] = {
        {9, -1},         {-3, -1},         {3, 3},        {0, 0},       {json(18446744073709551615ull), -1},
        {"Sat", 6},      {"Monday", 1},    {"MON", 1},    {"mondays", 1}, {"Wednes", 3},
        {"thurs", 4},    {"7", -1},        {"3", 3},        {"mo", -1},    {"", -1},     {"monkey", -1},
        {"sunday\x01", -1}, {"\xff\xfe", -1}, {2.0, -1},    {nullptr, -1},
        {true, -1},      {json::object(), -1}, {json::array({1}), -1},
    };
    for (const auto& [value, want] : days) EXPECT_EQ(parseWeekday(value), want) << value.dump();

    // The day words in the wording are worked out against this frozen clock.
    test::ScopedReminders scope(localUnix(2024, 6, 12, 20, 0, 0));  // a Wednesday
    const std::pair<Reminder, const char*> schedules[] = {
        {reminder("a", "daily", 9, 0), "every day at 9:00 AM"},
        {reminder("a", "weekly", 10, 0, 0), "every Sunday at 10:00 AM"},
        {reminder("a", "weekly", 9, 0, 7), "every week at 9:00 AM"},
        {reminder("a", "weekly", 9, 0, -1), "every week at 9:00 AM"},
        {reminder("a", "once", 0, 0, -1, localUnix(2024, 6, 12, 21, 30)), "at 9:30 PM"},
        // Thirty hours ahead is the day after tomorrow, but less than two days: "tomorrow".
        {reminder("a", "once", 0, 0, -1, localUnix(2024, 6, 14, 2, 0)), "at 2:00 AM tomorrow"},
        {reminder("a", "once", 0, 0, -1, localUnix(2024, 6, 15, 10, 0)), "at 10:00 AM on Saturday"},
        {reminder("a", "once", 0, 0, -1, localUnix(2024, 6, 11, 8, 0)), "at 8:00 AM tomorrow"},
        {reminder("a", "hourly", 5, 0, -1, localUnix(2024, 6, 12, 22, 15)), "at 10:15 PM"},
    };
    for (const auto& [r, want] : schedules) EXPECT_EQ(describeReminderSchedule(r), want) << r.kind;
}

TEST(ReminderFile, LoadsOnlyWellShapedListsAndDefaultsWrongTypes) {
    test::ScopedReminders scope;
    // Each field that is missing or has the wrong type takes its value from a default Reminder.
    json defaults = reminderToJson(Reminder{});
    json withText = defaults;
    withText["text"] = "water the plants";
    json typed = defaults;
    typed["text"] = "x";
    typed["weekday"] = 2;
    json big = defaults;
    big["hour"] = 2147483647;
    big["minute"] = -2147483647 - 1;
    // Entries that are not objects are skipped. A top-level array, an object under "reminders", a
    // missing key, a torn file and an empty file all load as empty. In the typed row only "text"
    // survives as given. Weekday 2.7 truncates to 2, and the string, bool and null fields fall
    // back to defaults. Huge numbers clamp to the int32 range, not to a clock range.
    const std::pair<const char*, json> files[] = {
        {R"({"reminders":[1,{"text":"water the plants"}]})", json::array({withText})},
        {R"([{"text":"a"}])", json::array()},
        {R"({"reminders":{"a":{"text":"a"}}})", json::array()},
        {R"({"other":[]})", json::array()},
        {R"({"reminders":[{"text":"a"})", json::array()},  // torn
        {R"({"reminders":[{"text":"x","hour":"9","minute":true,"weekday":2.7,"next_fire":"5","done":"yes","id":7,"kind":null}]})",
         json::array({typed})},
        {R"({"reminders":[{"hour":1e300,"minute":-99999999999}]})", json::array({big})},
        {"", json::array()},
    };
    for (const auto& [text, want] : files) {
        test::writeFileText(scope.file(), text);
        EXPECT_EQ(asJson(loadReminders()), want) << text;
    }
    // A missing file loads as an empty list.
    std::filesystem::remove(scope.file());
    EXPECT_TRUE(loadReminders().empty());
}

// What the user had is never lost to a save: a file that no longer parses,
// or holds another shape, is moved aside first; a file that cannot be read
// yet is neither replaced nor forgotten.
TEST(ReminderFile, SavesKeepWhatCannotBeUsed) {
    // Covers three unusable contents: a torn list, "reminders" given as an object, and a top-level
    // array. Each is read as empty and then moved byte for byte to reminders.json.bad when the
    // first save writes the new list.
    for (const char* old : {R"({"reminders":[{"text":"a"})", R"({"reminders":{"text":"a"}})", R"([1,2])"}) {
        test::ScopedReminders scope;
        test::writeFileText(scope.file(), old);
        ensureRemindersFileRead();
        EXPECT_TRUE(test::storedReminders().empty()) << old;
        test::putReminders({reminder("new", "daily", 8, 0, -1, 5, "r1-0")});
        saveReminders();
        EXPECT_EQ(test::readFileText(scope.folder() / "reminders.json.bad"), old);
        EXPECT_EQ(json::parse(test::readFileText(scope.file())),
                  json({{"reminders", asJson({reminder("new", "daily", 8, 0, -1, 5, "r1-0")})}}));
    }

    test::ScopedReminders scope;
    // A directory at the file's path cannot be read as a file. The save leaves it in place but
    // still reports the list through onChanged.
    std::filesystem::create_directory(scope.file());  // there, but not readable as a file
    ensureRemindersFileRead();
    std::vector<Reminder> saved;
    reminderStore().with([&](ReminderStore& store) { store.onChanged = [&](const std::vector<Reminder>& list) { saved = list; }; });
    test::putReminders({reminder("made meanwhile", "once", 9, 0, -1, 1'900'000'000, "r2-0")});
    saveReminders();
    EXPECT_TRUE(std::filesystem::is_directory(scope.file()));
    EXPECT_EQ(saved.size(), 1u);  // the in-memory list stays the truth meanwhile

    // Once a readable file appears, the next save merges it with the store. The file's "r1-0" is
    // kept, and the in-memory "r2-0" replaces the file's older copy with the same id. The store,
    // the file and onChanged all end up with this merged list.
    std::filesystem::remove(scope.file());
    // The file also holds an older copy of the reminder made meanwhile: one copy stays.
    test::writeFileText(scope.file(),
                        json({{"reminders", asJson({reminder("from the file", "daily", 7, 0, -1, 5, "r1-0"),
                                                    reminder("old copy", "once", 9, 0, -1, 5, "r2-0")})}})
                            .dump());
    saveReminders();
    const json want = asJson({reminder("from the file", "daily", 7, 0, -1, 5, "r1-0"),
                              reminder("made meanwhile", "once", 9, 0, -1, 1'900'000'000, "r2-0")});
    EXPECT_EQ(asJson(test::storedReminders()), want);
    EXPECT_EQ(json::parse(test::readFileText(scope.file()))["reminders"], want);
    EXPECT_EQ(asJson(saved), want);
    // No temporary file from the write is left in the folder.
    EXPECT_FALSE(test::hasTemporaryFiles(scope.folder()));
}

// Indented by two spaces, keys in byte order, so a person can read and fix
// the file by hand; an empty list keeps its brackets on one line.
TEST(ReminderFile, WrittenSortedAndIndentedByTwoSpaces) {
    test::ScopedReminders scope;
    test::putReminders({reminder("tea", "weekly", 16, 30, 2, 1'900'000'000, "r9-1"),
                        reminder("caf\u00e9", "once", 9, 5, -1, 5, "r9-2")});
    saveReminders();
    EXPECT_EQ(test::readFileText(scope.file()),
              "{\n"
              "  \"reminders\": [\n"
              "    {\n"
              "      \"done\": false,\n"
              "      \"hour\": 16,\n"
              "      \"id\": \"r9-1\",\n"
              "      \"kind\": \"weekly\",\n"
              "      \"minute\": 30,\n"
              "      \"next_fire\": 1900000000,\n"
              "      \"text\": \"tea\",\n"
              "      \"weekday\": 2\n"
              "    },\n"
              "    {\n"
              "      \"done\": false,\n"
              "      \"hour\": 9,\n"
              "      \"id\": \"r9-2\",\n"
              "      \"kind\": \"once\",\n"
              "      \"minute\": 5,\n"
              "      \"next_fire\": 5,\n"
              "      \"text\": \"caf\u00e9\",\n"
              "      \"weekday\": -1\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_FALSE(test::hasTemporaryFiles(scope.folder()));

    test::putReminders({});
    saveReminders();
    EXPECT_EQ(test::readFileText(scope.file()), "{\n  \"reminders\": []\n}");
}

TEST(ReminderImport, SeedsOnlyAnEmptyStore) {
    const std::int64_t now = localUnix(2024, 6, 12, 10, 0, 0);
    test::ScopedReminders scope(now);
    int changes = 0;
    reminderStore().with([&](ReminderStore& store) { store.onChanged = [&](const std::vector<Reminder>&) { ++changes; }; });
    const std::vector<Reminder> incoming = {
        reminder("past once", "once", 9, 0, -1, now - 1, "a"),
        reminder("future once", "once", 9, 0, -1, now + 3600, "b"),
        reminder("daily", "daily", 8, 15, -1, 1, "c"),
        reminder("weekly", "weekly", 9, 0, 1, 1, "d"),
        reminder("hourly", "hourly", 9, 0, -1, now + 60, "e"),
        reminder("now once", "once", 9, 0, -1, now, "f"),
    };

    // A store that already holds anything ignores the import: no change, no file and no onChanged.
    test::putReminders({reminder("mine", "once", 9, 0, -1, now + 60, "x")});
    importReminders(incoming);
    EXPECT_EQ(test::storedReminders().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(scope.file()));
    EXPECT_EQ(changes, 0);

    test::putReminders({});
    // An empty import, or one whose only entry is already past, leaves the store empty and writes
    // nothing.
    importReminders({});
    EXPECT_FALSE(std::filesystem::exists(scope.file()));
    importReminders({reminder("stale", "once", 9, 0, -1, now - 60)});
    EXPECT_TRUE(test::storedReminders().empty());
    EXPECT_EQ(changes, 0);

    // Into an empty store, once reminders at or before now are dropped, and so is the unknown kind
    // "hourly". The future once is kept as it is. Daily and weekly get new times: 08:15 has passed
    // at 10:00, so the daily one moves to the 13th, and the next Monday after Wednesday the 12th
    // is the 17th. The whole import is a single onChanged call.
    importReminders(incoming);
    Reminder daily = incoming[2], weekly = incoming[3];
    daily.next_fire = localUnix(2024, 6, 13, 8, 15);
    weekly.next_fire = localUnix(2024, 6, 17, 9, 0);
    const json want = asJson({incoming[1], daily, weekly});
    EXPECT_EQ(asJson(test::storedReminders()), want);
    EXPECT_EQ(json::parse(test::readFileText(scope.file()))["reminders"], want);
    EXPECT_EQ(changes, 1);

    // Only a top-level array yields entries. Entries that are not objects are skipped, and an
    // object without text still counts.
    const std::pair<const char*, std::size_t> lists[] = {
        {"not json", 0}, {"{}", 0}, {"[]", 0}, {R"([1,"a",{"text":"a"},null])", 1}, {R"([{"hour":"9"}])", 1}};
    for (const auto& [text, count] : lists) EXPECT_EQ(parseReminderList(text).size(), count) << text;
    // Unlike the file loader, this parser reads "9" as hour 9; a non-numeric "text" still becomes
    // empty.
    EXPECT_EQ(parseReminderList(R"([{"hour":"9","text":5}])")[0].hour, 9);
    EXPECT_EQ(parseReminderList(R"([{"hour":"9","text":5}])")[0].text, "");
}

TEST(ReminderFile, AFileOrListNestedTooDeepIsRefused) {
    for (int levels : test::kTooDeepLevels) {
        SCOPED_TRACE(levels);
        // The outer array and object add two levels to the nested arrays, so levels is the total
        // depth.
        const std::string deepList = "[{\"text\":\"a\",\"x\":" + test::nestedArrays(levels - 2) + "}]";
        EXPECT_TRUE(parseReminderList(deepList).empty());

        test::ScopedReminders scope;
        const std::string deep = "{\"reminders\":" + deepList + "}";
        test::writeFileText(scope.file(), deep);
        // Too deep to load, and unlike a torn file the save afterwards leaves it exactly as it
        // was.
        EXPECT_TRUE(loadReminders().empty());
        ensureRemindersFileRead();
        test::putReminders({reminder("new", "daily", 8, 0, -1, 5, "r1-0")});
        saveReminders();
        EXPECT_TRUE(test::readFileText(scope.file()) == deep);
    }
}

}  // namespace
}  // namespace tamsel
