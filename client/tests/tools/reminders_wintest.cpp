// Reminders in the real data folder of the test prefix (%APPDATA%\Tamsel),
// on the real clock: a reminder that came due while the program was not
// running fires at the scheduler's first pass, on its thread, and is gone
// from the file afterwards.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/app_data.h"
#include "base/clock.h"
#include "support/bounded_call.h"
#include "tools/reminder_scope.h"
#include "support/temp_dir.h"
#include "tools/reminder_tools.h"

namespace tamsel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The platform folder's reminders file, put back as it was at the end.
class RealRemindersFile {
public:
    RealRemindersFile() : path_(platformAppDataFolder() / "reminders.json") {
        setAppDataFolderProvider({});
        std::filesystem::create_directories(path_.parent_path());
        had_ = std::filesystem::exists(path_);
        if (had_) old_ = test::readFileText(path_);
        stopReminders();
        resetReminderStore();
        test::clearReminderCallbacks();
    }
    ~RealRemindersFile() {
        stopReminders();
        test::clearReminderCallbacks();
        resetReminderStore();
        std::error_code ec;
        if (had_)
            test::writeFileText(path_, old_);
        else
            std::filesystem::remove(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool had_ = false;
    std::string old_;
};

TEST(RemindersOnWindows, OverdueReminderInTheDataFolderFiresAtTheFirstPass) {
    RealRemindersFile file;
    ASSERT_EQ(remindersFilePath(), file.path());
    const std::int64_t now = nowUnixSeconds();
    auto entry = [](const char* id, const char* text, std::int64_t at) {
        return json{{"id", id}, {"text", text}, {"kind", "once"}, {"hour", 9}, {"minute", 0},
                    {"weekday", -1}, {"next_fire", at}, {"done", false}};
    };
    test::writeFileText(file.path(),
                        json{{"reminders", {entry("r1-0", "take the pills", now - 5), entry("r1-1", "later", now + 86400)}}}.dump());

    auto fired = std::make_shared<std::promise<std::pair<std::string, std::thread::id>>>();
    auto result = fired->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    startReminders([fired, calls](const Reminder& r) {
        if (calls->fetch_add(1) == 0) fired->set_value({r.text, std::this_thread::get_id()});
    });
    auto [text, thread] = test::returnsWithin(60s, "the overdue reminder fires", [&] { return result.get(); });
    EXPECT_EQ(text, "take the pills");
    EXPECT_NE(thread, std::this_thread::get_id());
    // The stop waits for the pass, which retires the reminder once announced.
    test::returnsWithin(60s, "the scheduler stops", [] {
        stopReminders();
        return 0;
    });
    EXPECT_EQ(calls->load(), 1);
    const json left = json::parse(test::readFileText(file.path()));
    ASSERT_EQ(left["reminders"].size(), 1u);
    EXPECT_EQ(left["reminders"][0], entry("r1-1", "later", now + 86400));
    EXPECT_FALSE(test::hasTemporaryFiles(file.path().parent_path()));
}

}  // namespace
}  // namespace tamsel
