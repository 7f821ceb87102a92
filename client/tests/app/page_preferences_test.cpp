// The page keeps a few of its own preferences in the settings file; the
// diagnostics opt-out and the daily report key must outlive a restart, or a
// user who turned reports off would be sent one again the next day.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/settings.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

TEST(PagePreferences, ReportOptOutAndDailyKeySurviveARestart) {
    test::ScopedAppData data;
    EXPECT_EQ(dispatchBridgeCall("settingSet", {"diag_beta", "0"}), "0");
    EXPECT_EQ(dispatchBridgeCall("settingSet", {"diagSent", "abc1234@2026-03-01"}), "0");
    EXPECT_EQ(dispatchBridgeCall("settingSet", {"notifications", "1"}), "0");
    // A later change of an ordinary setting keeps them.
    EXPECT_EQ(dispatchBridgeCall("settingSet", {"sound_cues", "0"}), "0");

    // Every read goes back to the file, as a new start does.
    const auto page = nlohmann::json::parse(dispatchBridgeCall("getSettings", {}));
    EXPECT_EQ(page.value("diag_beta", ""), "0");
    EXPECT_EQ(page.value("diagSent", ""), "abc1234@2026-03-01");
    EXPECT_EQ(page.value("notifications", ""), "1");
    EXPECT_EQ(page.value("sound_cues", true), false);
    const auto file = nlohmann::json::parse(test::readFileText(settingsFilePath()));
    EXPECT_EQ(file.value("diag_beta", ""), "0");
    EXPECT_EQ(file.value("diagSent", ""), "abc1234@2026-03-01");

    // Turning reports back on is kept the same way.
    EXPECT_EQ(dispatchBridgeCall("settingSet", {"diag_beta", "1"}), "0");
    EXPECT_EQ(nlohmann::json::parse(getSettings()).value("diag_beta", ""), "1");
}

}  // namespace
}  // namespace tamsel
