/*
 * Tests the automation store in automation.json and the notification store in notifications.json,
 * each inside a fresh ScopedAppData folder, with FixedClock making times exact. Settings go in
 * through autoSet and autoMarkRan, autoConfig and autoDue read them back, and notices pass through
 * notifyPush, notificationsList, notifyRead and notifyClear. Across the tests, 0 means success, 2
 * an unknown key and 3 a refused write, and notifyPush returns the unread count as text or "-1" on
 * failure. The tests cover defaults with no file, parsing and clamping of values, due-period
 * arithmetic, the normalising of hand-edited files, bounds on size and count, and files that are
 * held, damaged or nested too deep.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/schedule.h"
#include "base/app_data.h"
#include "base/clock.h"
#include "support/held_file.h"
#include "support/numbered.h"
#include "support/temp_dir.h"
#include "support/deep_json.h"

namespace tamsel {
namespace {

using test::readFileText;
using test::ScopedAppData;
using test::writeFileText;

// Routes the process clock to now through a lambda capturing this, and the destructor clears the
// hook so later code never calls into a destroyed test object.
struct FixedClock {
    std::int64_t now = 1'800'000'000;
    FixedClock() { setClock([this] { return now; }); }
    ~FixedClock() { setClock({}); }
};

// The JSON is parsed afresh on each call, so every check sees the current stored state.
nlohmann::json config() { return nlohmann::json::parse(autoConfig()); }

TEST(Automation, DefaultsWithNoFile) {
    ScopedAppData data;
    EXPECT_EQ(autoDue(), "[]");
    auto c = config();
    EXPECT_EQ(c["alerts"], true);
    EXPECT_EQ(c["restore_point"], true);
    EXPECT_EQ(c["drives_low_pct"], 10);
    EXPECT_EQ(c["cleanup_cats"], "temp,brow,thumb,wu,shad");  // the Recycle Bin only when ticked
    EXPECT_EQ(c["deepclean_cats"], "temp,brow,thumb,shad,wu");
    EXPECT_EQ(c["jobs"]["deepclean"], (nlohmann::json{{"enabled", false}, {"every_days", 30}, {"last_run", 0}}));
    EXPECT_EQ(c["jobs"].size(), 6u);
    // Reading the defaults creates no file.
    EXPECT_FALSE(std::filesystem::exists(data.file("automation.json")));
}

// Booleans accept "on" and "yes" but not "TRUE", since matching is case-sensitive; periods read a
// leading number after blanks and a plus sign, raise values below 1 to 1 and cap overflow at
// kMaxEveryDays; the low-space percent is held between 1 and 90; category lists are stored
// verbatim.
TEST(Automation, AutoSetTable) {
    ScopedAppData data;
    struct Case {
        const char* key;
        const char* value;
        nlohmann::json::json_pointer where;
        nlohmann::json expected;
    };
    using P = nlohmann::json::json_pointer;
    const Case cases[] = {
        {"cleanup_enabled", "on", P("/jobs/cleanup/enabled"), true},
        {"cleanup_enabled", "TRUE", P("/jobs/cleanup/enabled"), false},
        {"alerts", "yes", P("/alerts"), true},
        {"alerts", "no", P("/alerts"), false},
        {"scan_every", "0", P("/jobs/scan/every_days"), 1},
        {"scan_every", "-5", P("/jobs/scan/every_days"), 1},
        {"scan_every", "3 days", P("/jobs/scan/every_days"), 3},
        {"scan_every", "  +12x", P("/jobs/scan/every_days"), 12},
        {"scan_every", "99999999999999999999999", P("/jobs/scan/every_days"), kMaxEveryDays},
        {"drives_low_pct", "95", P("/drives_low_pct"), 90},
        {"drives_low_pct", "abc", P("/drives_low_pct"), 1},
        {"last_health_score", "-3", P("/last_health_score"), 0},
        {"last_health_score", "77", P("/last_health_score"), 77},
        {"cleanup_cats", "temp,,x", P("/cleanup_cats"), "temp,,x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(autoSet(c.key, c.value), 0) << c.key;
        EXPECT_EQ(config()[c.where], c.expected) << c.key << "=" << c.value;
    }
    // Unknown or wrongly cased keys, and the whole jobs object, give 2 and leave the file byte for
    // byte unchanged.
    std::string before = readFileText(data.file("automation.json"));
    EXPECT_EQ(autoSet("Cleanup_enabled", "1"), 2);
    EXPECT_EQ(autoSet("jobs", "1"), 2);
    EXPECT_EQ(autoMarkRan("Cleanup"), 2);
    EXPECT_EQ(readFileText(data.file("automation.json")), before);
}

TEST(Automation, DueAtExactlyThePeriodAndNotASecondBefore) {
    ScopedAppData data;
    FixedClock clock;
    ASSERT_EQ(autoSet("drives_enabled", "1"), 0);
    ASSERT_EQ(autoSet("cleanup_enabled", "1"), 0);
    // Enabled jobs that never ran are due at once, listed in job order and not in the order they
    // were enabled.
    EXPECT_EQ(autoDue(), R"(["cleanup","drives"])");  // never ran: due at once, in job order
    ASSERT_EQ(autoMarkRan("drives"), 0);
    ASSERT_EQ(autoMarkRan("cleanup"), 0);
    // With both jobs marked as run at now, 86399 seconds later nothing is due and one second more
    // makes drives due, so its period is one day while cleanup's is longer.
    clock.now += 86400 - 1;
    EXPECT_EQ(autoDue(), "[]");
    clock.now += 1;
    EXPECT_EQ(autoDue(), R"(["drives"])");
    // A clock turned back keeps the job quiet until a full period has passed.
    clock.now -= 10 * 86400;
    EXPECT_EQ(autoDue(), "[]");
}

// The non-numeric last_run leaves scan counted as never run, so it is due; cleanup ran 1000
// seconds before now and so is not due, and the broken health entry becomes a disabled job.
TEST(Automation, HandEditedValuesAreNormalisedNotThrown) {
    ScopedAppData data;
    FixedClock clock;
    writeFileText(data.file("automation.json"), R"({
        "drives_low_pct": 0, "alerts": "yes", "jobs": {
          "scan": {"enabled": true, "every_days": 0, "last_run": "x"},
          "health": "broken",
          "cleanup": {"enabled": true, "every_days": 9223372036854775807, "last_run": 1799999000}}})");
    auto c = config();
    EXPECT_EQ(c["drives_low_pct"], 1);
    EXPECT_EQ(c["alerts"], true);
    EXPECT_EQ(c["jobs"]["scan"]["every_days"], 1);
    EXPECT_EQ(c["jobs"]["health"]["enabled"], false);
    // A huge period no longer overflows into "always due".
    EXPECT_EQ(c["jobs"]["cleanup"]["every_days"], kMaxEveryDays);
    EXPECT_EQ(autoDue(), R"(["scan"])");
}

// The first push returns "1" as the unread count; 101 pushes keep only the newest 100 while seq
// still reaches 101, and after a clear ids go on from 102 rather than restarting.
TEST(Notifications, IdsCountsAndTheHundredCap) {
    ScopedAppData data;
    FixedClock clock;
    EXPECT_EQ(notificationsList(), R"({"items":[],"unread":0})");
    EXPECT_EQ(notifyPush("high", "First", "b"), "1");
    for (int i = 2; i <= 101; ++i) notifyPush("med", test::numbered("n", i), "");
    auto list = nlohmann::json::parse(notificationsList());
    EXPECT_EQ(list["items"].size(), 100u);
    EXPECT_EQ(list["items"].front()["id"], 101);  // newest first
    EXPECT_EQ(list["items"].back()["id"], 2);     // id 1 dropped
    EXPECT_EQ(list["unread"], 100);
    EXPECT_EQ(nlohmann::json::parse(readFileText(data.file("notifications.json")))["seq"], 101);

    EXPECT_EQ(notifyRead(), 0);
    EXPECT_EQ(nlohmann::json::parse(notificationsList())["unread"], 0);
    EXPECT_EQ(notifyClear(), 0);
    EXPECT_EQ(notificationsList(), R"({"items":[],"unread":0})");
    EXPECT_EQ(notifyPush("good", "after clear", ""), "1");
    EXPECT_EQ(nlohmann::json::parse(notificationsList())["items"][0]["id"], 102);
}

// Only the exact lowercase levels high, med and good are kept, and every other level becomes info;
// the sixth push therefore has id 6.
TEST(Notifications, LevelsItemShapeAndHandWrittenItems) {
    ScopedAppData data;
    FixedClock clock;
    for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{
             {"high", "high"}, {"med", "med"}, {"good", "good"}, {"warning", "info"},
             {"High", "info"}, {"", "info"}}) {
        notifyPush(given, "t", "");
        EXPECT_EQ(nlohmann::json::parse(notificationsList())["items"][0]["level"], kept) << given;
    }
    auto item = nlohmann::json::parse(notificationsList())["items"][0];
    EXPECT_EQ(item, (nlohmann::json{{"body", ""}, {"id", 6}, {"level", "info"}, {"read", false},
                                    {"title", "t"}, {"ts", clock.now}}));

    // Item 7 has no read field and counts as unread, the bare 5 is dropped, and item 6 is read, so
    // unread is 1 and the next push reports 2.
    writeFileText(data.file("notifications.json"),
                  R"({"seq": 7, "items": [{"id": 7, "title": "by hand"}, 5, {"id": 6, "read": true}]})");
    EXPECT_EQ(nlohmann::json::parse(notificationsList())["unread"], 1);
    EXPECT_EQ(notifyPush("x", "y", "z"), "2");

    // A sequence number at the top of its range (or below zero) still gives the
    // next notice an id that fits.
    for (const char* seq : {"9223372036854775807", "-5", "1e30"}) {
        writeFileText(data.file("notifications.json"), std::string(R"({"seq": )") + seq + R"(, "items": []})");
        EXPECT_EQ(notifyPush("info", "t", ""), "1") << seq;
        std::int64_t id = nlohmann::json::parse(notificationsList())["items"][0]["id"];
        EXPECT_GE(id, 1) << seq;
    }
}

// A hand-made or damaged file's items are listed and written back as the
// page's own notices are: the list's fields only, texts cut to their bounds,
// so one notice never carries a large or deep value into every later save.
TEST(Notifications, StoredItemsKeepOnlyTheirFieldsWithinBounds) {
    ScopedAppData data;
    FixedClock clock;
    // The body is one byte under its bound plus a two-byte character, one byte over in total, and
    // it comes back with that character dropped whole; the string id becomes 0, the string read
    // flag becomes false and the extra field is removed.
    const nlohmann::json odd = {{"id", "7"},       {"ts", 5},        {"level", "loud"},
                                {"title", std::string(kMaxNotifyTitleBytes + 9, 't')},
                                {"body", std::string(kMaxNotifyBodyBytes - 1, 'b') + "\xC3\xA9"},
                                {"read", "yes"},   {"extra", nlohmann::json::array({std::string(100000, 'x')})}};
    writeFileText(data.file("notifications.json"), nlohmann::json({{"items", {odd}}, {"seq", 7}}).dump());
    const nlohmann::json shaped = {{"body", std::string(kMaxNotifyBodyBytes - 1, 'b')},
                                   {"id", 0},
                                   {"level", "info"},
                                   {"read", false},
                                   {"title", std::string(kMaxNotifyTitleBytes, 't')},
                                   {"ts", 5}};
    EXPECT_EQ(nlohmann::json::parse(notificationsList())["items"][0], shaped);
    EXPECT_EQ(notifyPush("good", "new", ""), "2");
    const std::string text = readFileText(data.file("notifications.json"));
    EXPECT_EQ(nlohmann::json::parse(text)["items"][0], shaped);
    EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
    // Staying under 5000 bytes shows the 100000-byte extra value was not written back.
    EXPECT_LT(text.size(), std::size_t{5000});
}

// Texts exactly at their bound are taken, while one byte over, or 15 MiB, gives "-1" and leaves
// the file unchanged; an over-long category list gives 3.
TEST(Notifications, TextsLongerThanTheirBoundAreRefused) {
    ScopedAppData data;
    FixedClock clock;
    EXPECT_EQ(notifyPush("info", std::string(kMaxNotifyTitleBytes, 't'), std::string(kMaxNotifyBodyBytes, 'b')), "1");
    std::string before = readFileText(data.file("notifications.json"));
    EXPECT_EQ(notifyPush("info", std::string(kMaxNotifyTitleBytes + 1, 't'), ""), "-1");
    EXPECT_EQ(notifyPush("info", "t", std::string(kMaxNotifyBodyBytes + 1, 'b')), "-1");
    EXPECT_EQ(notifyPush("info", "t", std::string(std::size_t{15} << 20, 'b')), "-1");
    EXPECT_EQ(readFileText(data.file("notifications.json")), before);

    EXPECT_EQ(autoSet("cleanup_cats", std::string(kMaxCategoryListBytes, 'c')), 0);
    before = readFileText(data.file("automation.json"));
    EXPECT_EQ(autoSet("deepclean_cats", std::string(kMaxCategoryListBytes + 1, 'c')), 3);
    EXPECT_EQ(readFileText(data.file("automation.json")), before);
}

// With the folder unwritable, every command that changes a file reports failure rather than a
// count.
TEST(Notifications, FailedWriteIsToldApartFromACount) {
    test::TempDir dir;
    auto unwritable = test::unwritableFolder(dir);
    test::AppDataFolderOverride folder(unwritable);
    EXPECT_EQ(notifyPush("info", "lost", ""), "-1");
    EXPECT_EQ(notifyRead(), 3);
    EXPECT_EQ(notifyClear(), 3);
    EXPECT_EQ(autoSet("alerts", "0"), 3);
    EXPECT_EQ(autoMarkRan("scan"), 3);
}

// Each command that changes a file, against a file another program holds and
// one that no longer parses: the held file is left as it was and the command
// says it failed; the damaged one is kept aside and the change made.
TEST(ScheduleStores, AHeldFileIsLeftAloneAndADamagedOneKeptAside) {
    struct Command {
        const char* name;
        const char* file;
        std::function<std::string()> run;
        std::string refused;
    };
    // The kept text has the fields of both stores, so the same file content serves for either.
    const Command commands[] = {
        {"autoSet", "automation.json", [] { return std::to_string(autoSet("alerts", "0")); }, "3"},
        {"autoMarkRan", "automation.json", [] { return std::to_string(autoMarkRan("scan")); }, "3"},
        {"notifyPush", "notifications.json", [] { return notifyPush("info", "new", ""); }, "-1"},
        {"notifyRead", "notifications.json", [] { return std::to_string(notifyRead()); }, "3"},
        {"notifyClear", "notifications.json", [] { return std::to_string(notifyClear()); }, "3"},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each command stops one command's files from affecting the next.
        ScopedAppData data;
        const std::string kept = R"({"items":[{"id":4,"read":false,"title":"kept"}],"jobs":{},"seq":4})";
        writeFileText(data.file(c.file), kept);
        {
            test::HeldFile held(data.file(c.file));
            ASSERT_TRUE(held.held());
            EXPECT_EQ(c.run(), c.refused);
        }
        EXPECT_EQ(readFileText(data.file(c.file)), kept);

        // Nested deeper than any reader takes: refused as a held file is.
        for (int levels : test::kTooDeepLevels) {
            const std::string deep = test::objectNesting("items", levels);
            writeFileText(data.file(c.file), deep);
            EXPECT_EQ(c.run(), c.refused) << levels;
            // EXPECT_TRUE on == keeps gtest from printing the deep text when the check fails.
            EXPECT_TRUE(readFileText(data.file(c.file)) == deep) << levels;
        }

        // Truncated JSON is moved aside to .bad and the command succeeds on a new valid object,
        // unlike the deep file, which is left where it is.
        writeFileText(data.file(c.file), "{\"items\":[{\"id\":");
        EXPECT_NE(c.run(), c.refused);
        EXPECT_EQ(readFileText(data.file(std::string(c.file) + ".bad")), "{\"items\":[{\"id\":");
        EXPECT_TRUE(nlohmann::json::parse(readFileText(data.file(c.file))).is_object());
    }
}

TEST(ScheduleStores, AFileNestedTooDeepListsAsEmpty) {
    ScopedAppData data;
    for (int levels : test::kTooDeepLevels) {
        writeFileText(data.file("notifications.json"),
                      "{\"items\":[{\"id\":1,\"title\":\"t\",\"x\":" + test::nestedArrays(levels - 3) + "}]}");
        EXPECT_EQ(notificationsList(), R"({"items":[],"unread":0})") << levels;
        writeFileText(data.file("automation.json"), test::objectNesting("jobs", levels));
        EXPECT_EQ(nlohmann::json::parse(autoConfig()), normaliseAutomation(nlohmann::json::object())) << levels;
    }
}

}  // namespace
}  // namespace tamsel
