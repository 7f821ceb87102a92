// The scheduler as a thread: its first pass, what it does with a file it
// cannot use, and a stop that arrives while it is announcing a reminder.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/bounded_call.h"
#include "tools/reminder_scope.h"
#include "support/temp_dir.h"
#include "tools/reminder_tools.h"

namespace tamsel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kSchedulerNow = 1'800'000'000;

void plant(const std::filesystem::path& file, const json& reminders) {
    test::writeFileText(file, json{{"reminders", reminders}}.dump());
}

json planted(const char* id, const char* text, std::int64_t nextFire) {
    return {{"id", id}, {"text", text}, {"kind", "once"}, {"hour", 9}, {"minute", 0},
            {"weekday", -1}, {"next_fire", nextFire}, {"done", false}};
}

TEST(ReminderScheduler, FirstPassFiresWhatCameDueWhileStopped) {
    test::ScopedReminders scope(kSchedulerNow);
    plant(scope.file(), json::array({planted("r1-0", "overdue", kSchedulerNow - 5), planted("r1-1", "later", kSchedulerNow + 3600)}));
    auto fired = std::make_shared<std::promise<std::pair<std::string, std::thread::id>>>();
    auto result = fired->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    startReminders([fired, calls](const Reminder& r) {
        if (calls->fetch_add(1) == 0) fired->set_value({r.text, std::this_thread::get_id()});
    });
    EXPECT_TRUE(remindersRunning());
    auto [text, thread] = test::returnsWithin(60s, "the first pass fires the overdue reminder", [&] { return result.get(); });
    EXPECT_EQ(text, "overdue");
    EXPECT_NE(thread, std::this_thread::get_id());
    test::returnsWithin(60s, "the scheduler stops", [] {
        stopReminders();
        return 0;
    });
    EXPECT_FALSE(remindersRunning());
    EXPECT_EQ(calls->load(), 1);
    // Once announced, the reminder is gone from the file; the stop waited for
    // the pass to finish.
    const json file = json::parse(test::readFileText(scope.file()));
    EXPECT_EQ(file["reminders"], json::array({planted("r1-1", "later", kSchedulerNow + 3600)}));
}

TEST(ReminderScheduler, TornFileIsKeptAsBadWhenTheListIsSaved) {
    test::ScopedReminders scope(kSchedulerNow);
    const std::string torn = R"({"reminders":[{"id":"r1-0","text":"tax retur)";
    test::writeFileText(scope.file(), torn);
    startReminders([](const Reminder&) {});
    EXPECT_TRUE(test::storedReminders().empty());
    EXPECT_EQ(test::readFileText(scope.file()), torn);  // reading alone changes nothing
    const std::string said = reminderCreate("stretch", "once", 9, 0, -1, 10);
    EXPECT_EQ(said.rfind("Okay, I'll remind you to stretch at ", 0), 0u) << said;
    stopReminders();
    EXPECT_EQ(test::readFileText(scope.folder() / "reminders.json.bad"), torn);
    const json file = json::parse(test::readFileText(scope.file()));
    ASSERT_EQ(file["reminders"].size(), 1u);
    EXPECT_EQ(file["reminders"][0]["text"], "stretch");
}

// A disarm that comes while a reminder is being announced waits for the
// announcement, and the loop ends without another pass.
TEST(ReminderScheduler, StopDuringOnFireReturnsWhenItDoes) {
    test::ScopedReminders scope(kSchedulerNow);
    plant(scope.file(), json::array({planted("r1-0", "overdue", kSchedulerNow - 5)}));
    auto entered = std::make_shared<std::promise<void>>();
    auto inside = entered->get_future();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto calls = std::make_shared<std::atomic<int>>(0);
    startReminders([entered, finished, calls](const Reminder&) {
        if (calls->fetch_add(1) > 0) return;
        entered->set_value();
        // Stay inside until the stop has begun: it clears the flag first.
        while (remindersRunning()) std::this_thread::yield();
        finished->store(true);
    });
    test::returnsWithin(60s, "onFire is called", [&] {
        inside.get();
        return 0;
    });
    const bool finishedWhenStopReturned = test::returnsWithin(60s, "the stop returns after onFire", [&] {
        stopReminders();
        return finished->load();
    });
    EXPECT_TRUE(finishedWhenStopReturned);
    EXPECT_EQ(calls->load(), 1);
    EXPECT_FALSE(remindersRunning());

    // A second start reuses the list and the new callback; one thread again.
    startReminders([](const Reminder&) {});
    startReminders([](const Reminder&) {});
    EXPECT_TRUE(remindersRunning());
    stopReminders();
    stopReminders();
    EXPECT_FALSE(remindersRunning());
}

}  // namespace
}  // namespace tamsel
