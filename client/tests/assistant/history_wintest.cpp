// The assistant's files while another program holds them for a moment: the
// conversation history and the settings that consent is saved in.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "assistant/history.h"
#include "assistant/smart_mode.h"
#include "base/settings.h"
#include "support/held_file.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kHistoryFile[] = "assistant_history.json";

// Runs call on a thread while the file is held, and lets go of the file once
// the call has either begun to write (its temporary file is there) or
// returned: the moment a short hold by a backup or a virus scanner ends.
template <class Call>
void whileHeldBriefly(const std::filesystem::path& folder, test::HeldFile& held, Call call) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        call();
        returned = true;
    });
    while (!returned && !test::hasTemporaryFiles(folder)) std::this_thread::sleep_for(1ms);
    held.release();
    worker.join();
}

TEST(WinHistory, AnAppendWhileTheFileIsHeldNeverReplacesTheEntriesWithItsOwn) {
    test::ScopedAppData data;
    appendAssistantHistory(1, 0, "first", {});
    appendAssistantHistory(2, 0, "second", {});
    ASSERT_EQ(loadAssistantHistory().size(), 2u);

    test::HeldFile held(data.file(kHistoryFile));
    ASSERT_TRUE(held.held());
    whileHeldBriefly(data.path(), held, [] { appendAssistantHistory(3, 0, "third", {}); });

    // Either the append waited the hold out and kept everything, or it wrote
    // nothing; never its own entry alone.
    std::vector<std::string> titles;
    for (const json& e : loadAssistantHistory()) titles.push_back(e.value("title", ""));
    const std::vector<std::string> untouched{"second", "first"}, appended{"third", "second", "first"};
    EXPECT_TRUE(titles == untouched || titles == appended) << ::testing::PrintToString(titles);
    EXPECT_FALSE(test::hasTemporaryFiles(data.path()));
}

TEST(WinConsent, ASettingsFileHeldForAMomentKeepsTheSignInAndThePermissions) {
    test::ScopedAppData data;
    ASSERT_EQ(settingSet("auth_token", "keep-me"), 0);
    ASSERT_EQ(settingSet("careful_mode", "1"), 0);
    test::HeldFile held(settingsFilePath());
    ASSERT_TRUE(held.held());
    bool granted = true;
    whileHeldBriefly(data.path(), held, [&] { granted = grantAssistantConsent(); });
    EXPECT_FALSE(granted);
    AssistantSettings s = loadAssistantSettings();
    EXPECT_EQ(s.auth_token, "keep-me");
    EXPECT_TRUE(s.careful_mode);
    EXPECT_FALSE(s.consented);
    EXPECT_FALSE(test::hasTemporaryFiles(data.path()));
}

}  // namespace
}  // namespace tamsel
