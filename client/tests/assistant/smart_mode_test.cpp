// The consent switch: its one write keeps every other setting, and a settings
// file that cannot be read is never replaced by defaults.
#include <gtest/gtest.h>

#include "assistant/smart_mode.h"
#include "base/settings.h"
#include "support/held_file.h"
#include "support/temp_dir.h"
#include "support/stand_in_secrets.h"

namespace tamsel {
namespace {

// The host build has no data protection: a reversible stand-in keeps the
// token for the length of a test.
void signedInCarefulUser() {
    ASSERT_EQ(settingSet("auth_token", "keep-me"), 0);
    ASSERT_EQ(settingSet("careful_mode", "1"), 0);
    ASSERT_EQ(settingSet("allow_file_deletion", "0"), 0);
}

void expectSignedInCarefulUser(bool consented) {
    AssistantSettings s = loadAssistantSettings();
    EXPECT_EQ(s.auth_token, "keep-me");
    EXPECT_TRUE(s.careful_mode);
    EXPECT_FALSE(s.allow_file_deletion);
    EXPECT_EQ(s.consented, consented);
}

TEST(Consent, AHeldSettingsFileKeepsTheSignInAndThePermissions) {
    test::ScopedAppData data;
    test::StandInSecrets secrets;
    signedInCarefulUser();
    {
        test::HeldFile held(settingsFilePath());
        ASSERT_TRUE(held.held());
        EXPECT_FALSE(grantAssistantConsent());
    }
    expectSignedInCarefulUser(false);

    // Once the file can be read again, consent is added to the same settings.
    EXPECT_TRUE(grantAssistantConsent());
    expectSignedInCarefulUser(true);
}

TEST(Consent, ADamagedSettingsFileIsKeptAside) {
    test::ScopedAppData data;
    const std::string torn = R"({"auth_token": "dpapi:50", "careful_mode": tr)";
    test::writeFileText(settingsFilePath(), torn);
    EXPECT_TRUE(grantAssistantConsent());
    EXPECT_TRUE(loadAssistantSettings().consented);
    EXPECT_EQ(test::readFileText(data.file("assistant_settings.json.bad")), torn);
}

}  // namespace
}  // namespace tamsel
