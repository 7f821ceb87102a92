/*
 * Tests the assistant settings kept in assistant_settings.json inside the folder a ScopedAppData
 * provides: loadAssistantSettings and getSettings read it, and settingSet and
 * updateAssistantSettings change it. Token tests first build a FakeSecrets, which installs a
 * reversible backend for protectSecret and unprotectSecret. As the cases show, settingSet returns
 * 0 when the value is stored, 2 for a key it does not take, and 3 when the value is refused or the
 * save or its follow-up fails.
 */
#include <gtest/gtest.h>

#include "base/app_data.h"
#include "base/settings.h"
#include "support/held_file.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using test::readFileText;
using test::ScopedAppData;
using test::writeFileText;

// A stand-in for the data-protection service: reversible, recognisable, and
// able to fail on demand.
struct FakeSecrets {
    // When set, protection returns nullopt, so a test can make it fail after a token was already
    // stored.
    bool failProtect = false;
    // The protect lambda captures this, so a FakeSecrets must outlive every settings call made in
    // its test.
    FakeSecrets() {
        // Protect puts 'P' before the reversed bytes, so "ab" becomes "Pba". Unprotect refuses any
        // blob that does not start with 'P' and reverses the rest, so "Pba" gives back "ab".
        setSecretBackend({[this](std::string_view b) -> std::optional<std::string> {
                              if (failProtect) return std::nullopt;
                              std::string protectedText = "P";
                              protectedText.append(b.rbegin(), b.rend());
                              return protectedText;
                          },
                          [](std::string_view b) -> std::optional<std::string> {
                              if (b.empty() || b[0] != 'P') return std::nullopt;
                              return std::string(b.rbegin(), b.rend() - 1);
                          }});
    }
    // An empty backend is installed so that no lambda holding this is left behind once the object
    // is gone.
    ~FakeSecrets() { setSecretBackend({}); }
};

// Parses the bytes on disk, to check what was written rather than what getSettings reports.
nlohmann::json settingsFile(const ScopedAppData& data) {
    return nlohmann::json::parse(readFileText(data.file("assistant_settings.json")));
}

TEST(Settings, DefaultsAndTheVoiceAsymmetry) {
    ScopedAppData data;
    auto page = nlohmann::json::parse(getSettings());
    // ptt_vk and first_run_ts are left off the page, while the file written in a later test keeps
    // them.
    EXPECT_EQ(page.size(), 19u);
    EXPECT_EQ(page["voice"], "eleven");
    EXPECT_EQ(page["start_with_windows"], true);
    EXPECT_EQ(page["allow_file_deletion"], true);
    EXPECT_FALSE(page.contains("ptt_vk"));
    EXPECT_FALSE(page.contains("first_run_ts"));

    // With no file the voice is "eleven", but an object file without the key gives "local". A
    // list, null or trailing text after the object ("{\"a\":1} x") is not read as an object, so
    // those files give "eleven".
    const std::pair<std::string, std::string> voices[] = {
        {"{}", "local"}, {"[]", "eleven"}, {"null", "eleven"}, {"{\"voice\":\"fish\"}", "fish"},
        {"{\"a\":1} x", "eleven"}};
    for (const auto& [file, voice] : voices) {
        writeFileText(data.file("assistant_settings.json"), file);
        EXPECT_EQ(loadAssistantSettings().voice, voice) << file;
    }
}

TEST(Settings, WrongTypesTakeEachKeysDefaultAndNumbersAreHeldInRange) {
    ScopedAppData data;
    // Every value here has the wrong type or is out of range, so each key is checked on its own
    // against its default or its bounds.
    writeFileText(data.file("assistant_settings.json"), R"({
        "start_with_windows": "false", "consented": true, "keep_history": 0,
        "mic_device": {"id": 1}, "voice": "fish", "overlay_auto_clear_ms": -1,
        "ptt_vk": 1e12, "first_run_ts": 1700000000.7, "sound_cues": false})");
    AssistantSettings s = loadAssistantSettings();
    EXPECT_TRUE(s.start_with_windows);  // a string is not a boolean
    EXPECT_TRUE(s.consented);
    EXPECT_TRUE(s.keep_history);
    // An object where a string belongs gives the empty string.
    EXPECT_EQ(s.mic_device, "");
    EXPECT_EQ(s.voice, "fish");
    EXPECT_FALSE(s.sound_cues);
    // -1 is raised to the lower bound rather than wrapping to a huge unsigned value.
    EXPECT_EQ(s.overlay_auto_clear_ms, static_cast<std::uint32_t>(kMinOverlayClearMs));
    // 1e12 is held at the largest int32.
    EXPECT_EQ(s.ptt_vk, INT32_MAX);
    // The fraction is dropped: 1700000000.7 becomes 1700000000.
    EXPECT_EQ(s.first_run_ts, 1700000000);

    writeFileText(data.file("assistant_settings.json"), R"({"overlay_auto_clear_ms": 99999999999})");
    EXPECT_EQ(loadAssistantSettings().overlay_auto_clear_ms, static_cast<std::uint32_t>(kMaxOverlayClearMs));
}

TEST(Settings, SettingSetTruthWordsKeysAndStatuses) {
    ScopedAppData data;
    struct Case {
        const char* value;
        bool stored;
    };
    // Only the exact lower-case words "true", "1" and "yes" store true. Every other word still
    // returns 0 but stores false.
    for (const Case& c : {Case{"true", true}, Case{"1", true}, Case{"yes", true}, Case{"TRUE", false},
                          Case{"on", false}, Case{"", false}, Case{"Yes", false}}) {
        EXPECT_EQ(settingSet("paused", c.value), 0);
        EXPECT_EQ(loadAssistantSettings().paused, c.stored) << c.value;
    }
    EXPECT_EQ(settingSet("voice", "anything at all"), 0);
    EXPECT_EQ(loadAssistantSettings().voice, "anything at all");
    EXPECT_EQ(settingSet("mic_device", "{0.0.1.00000000}.{abc}"), 0);
    EXPECT_EQ(nlohmann::json::parse(getSettings())["mic_device"], "{0.0.1.00000000}.{abc}");

    std::string before = readFileText(data.file("assistant_settings.json"));
    // These keys are refused with 2: those the page may not set, a case variant of a real key, and
    // the empty key. Refusing them leaves the file byte-for-byte as it was.
    for (const char* key : {"consented", "ptt_vk", "overlay_auto_clear_ms", "first_run_ts",
                            "onboarding_seen", "Paused", "", "nonsense"}) {
        EXPECT_EQ(settingSet(key, "1"), 2) << key;
    }
    EXPECT_EQ(readFileText(data.file("assistant_settings.json")), before);
}

// A page may send any amount of text; what is kept is what a user could mean.
TEST(Settings, TextsLongerThanTheirBoundAreRefusedAndNotStored) {
    ScopedAppData data;
    FakeSecrets secrets;
    struct Case {
        const char* key;
        std::size_t bound;
    } cases[] = {{"voice", kMaxSettingTextBytes},     {"mic_device", kMaxSettingTextBytes},
                 {"smart_combo", kMaxSettingTextBytes}, {"auth_token", kMaxTokenBytes}};
    for (const Case& c : cases) {
        // A value exactly at its bound is stored. One byte more is refused with 3, and so is 15
        // MiB (15 << 20 bytes).
        EXPECT_EQ(settingSet(c.key, std::string(c.bound, 'a')), 0) << c.key;
        std::string before = readFileText(data.file("assistant_settings.json"));
        EXPECT_EQ(settingSet(c.key, std::string(c.bound + 1, 'b')), 3) << c.key;
        EXPECT_EQ(settingSet(c.key, std::string(std::size_t{15} << 20, 'c')), 3) << c.key;
        EXPECT_EQ(readFileText(data.file("assistant_settings.json")), before) << c.key;
    }
    EXPECT_EQ(loadAssistantSettings().voice, std::string(kMaxSettingTextBytes, 'a'));
    // A switch reads its value as a word, so no length is kept for it.
    EXPECT_EQ(settingSet("paused", std::string(std::size_t{1} << 20, 'x')), 0);
}

TEST(Settings, FileHasAllKeysSortedAndKeepsUntouchedValues) {
    ScopedAppData data;
    writeFileText(data.file("assistant_settings.json"),
                  R"({"first_run_ts": 1690000000, "onboarding_seen": true, "ptt_vk": 120})");
    ASSERT_EQ(settingSet("sound_cues", "0"), 0);
    std::string text = readFileText(data.file("assistant_settings.json"));
    // 28 characters are "{", the quoted key "allow_file_deletion", ":true,". No space appears, so
    // the text is compact, and this key sorts first.
    EXPECT_EQ(text.substr(0, 28), "{\"allow_file_deletion\":true,");
    EXPECT_EQ(text.back(), '}');
    auto file = nlohmann::json::parse(text);
    // Untouched values from the old file are kept. The voice, missing from that object file, is
    // written as "local".
    EXPECT_EQ(file.size(), 23u);
    EXPECT_EQ(file["first_run_ts"], 1690000000);
    EXPECT_EQ(file["onboarding_seen"], true);
    EXPECT_EQ(file["ptt_vk"], 120);
    EXPECT_EQ(file["voice"], "local");
}

TEST(Settings, PagePreferencesSurviveARestart) {
    ScopedAppData data;
    // Page keys that have no field in AssistantSettings are still accepted and stored as the given
    // strings.
    EXPECT_EQ(settingSet("diag_beta", "0"), 0);
    EXPECT_EQ(settingSet("diagSent", "2026-12-12"), 0);
    EXPECT_EQ(settingSet("paused", "1"), 0);  // an unrelated save keeps them
    auto page = nlohmann::json::parse(getSettings());
    EXPECT_EQ(page["diag_beta"], "0");
    EXPECT_EQ(page["diagSent"], "2026-12-12");
    EXPECT_EQ(settingsFile(data)["diag_beta"], "0");
}

TEST(Settings, TokenIsStoredProtectedAndNeverInTheClear) {
    ScopedAppData data;
    FakeSecrets secrets;
    ASSERT_EQ(settingSet("auth_token", "tok-123"), 0);
    // "P" + the reversed token, in lowercase hexadecimal.
    EXPECT_EQ(settingsFile(data)["auth_token"], "dpapi:503332312d6b6f74");
    // getSettings hands back the token already unprotected.
    EXPECT_EQ(nlohmann::json::parse(getSettings())["auth_token"], "tok-123");

    // Protection failing: the new token is refused and the file keeps none.
    secrets.failProtect = true;
    // A failed protection returns 3, and the earlier protected token stays the stored one.
    EXPECT_EQ(settingSet("auth_token", "tok-456"), 3);
    EXPECT_EQ(readFileText(data.file("assistant_settings.json")).find("tok-456"), std::string::npos);
    EXPECT_EQ(loadAssistantSettings().auth_token, "tok-123");
}

TEST(Settings, ProtectedValueDecoding) {
    FakeSecrets secrets;
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain-token", "plain-token"},
        {"dpap", "dpap"},
        {"dpapi:", ""},
        {"dpapi:503", ""},             // odd number of digits
        {"dpapi:50zz", ""},            // not hexadecimal
        {"dpapi:5041", "A"},           // "PA" -> "A"
        {"dpapi:50414243", "CBA"},
        {"dpapi:41", ""},              // the service refuses the blob
        {"DPAPI:5041", "DPAPI:5041"},  // prefix is case-sensitive: taken as plain
        {"dpapi:50" "4A", "J"},        // upper-case digits accepted
    };
    // Text without the exact lower-case prefix is returned unchanged. A prefixed value that is
    // badly encoded or refused by the backend gives the empty string.
    for (const auto& [in, out] : cases) EXPECT_EQ(unprotectSecret(in), out) << in;
    EXPECT_EQ(protectSecret(""), std::string());
    // The backend gives "PA", bytes 0x50 and 0x41, which are written in hexadecimal after
    // "dpapi:".
    EXPECT_EQ(protectSecret("A"), std::string("dpapi:5041"));
}

TEST(Settings, PlainTokenIsProtectedByTheNextSave) {
    ScopedAppData data;
    FakeSecrets secrets;
    writeFileText(data.file("assistant_settings.json"), R"({"auth_token": "legacy"})");
    EXPECT_EQ(loadAssistantSettings().auth_token, "legacy");
    // This save does not touch the token, yet rewriting the file protects the plain value found
    // there.
    ASSERT_EQ(settingSet("paused", "0"), 0);
    EXPECT_EQ(settingsFile(data)["auth_token"], "dpapi:5079636167656c");
    EXPECT_EQ(loadAssistantSettings().auth_token, "legacy");
}

// The logon task follows the stored setting: the handler runs once the
// change is saved, and sees it saved; a task that could not be written puts
// the setting back.
TEST(Settings, StartWithWindowsRunsItsHandlerOnlyAfterTheSave) {
    // The handler records the value it was asked for and what the file held at that moment. Its
    // return value stands for whether the logon task was written.
    std::vector<std::pair<bool, bool>> calls;  // (asked, stored when asked)
    bool taskWritten = true;
    setStartWithWindowsHandler([&](bool on) {
        calls.push_back({on, loadAssistantSettings().start_with_windows});
        return taskWritten;
    });
    // The handler captures locals by reference, so it is cleared even when an ASSERT leaves the
    // test early.
    struct ResetHandler {
        ~ResetHandler() { setStartWithWindowsHandler({}); }
    } resetHandler;
    {
        ScopedAppData data;
        EXPECT_EQ(settingSet("start_with_windows", "0"), 0);
        // The handler saw false already stored, so it ran after the save.
        EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{false, false}}));
        calls.clear();
        {
            test::HeldFile held(data.file("assistant_settings.json"));
            ASSERT_TRUE(held.held());
            // While the file is held the save fails with 3 and the handler is never called.
            EXPECT_EQ(settingSet("start_with_windows", "1"), 3);
        }
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(loadAssistantSettings().start_with_windows);

        // careful_mode is saved first, so the test can show that putting start_with_windows back
        // keeps it.
        ASSERT_EQ(settingSet("careful_mode", "1"), 0);
        taskWritten = false;
        // The handler sees true stored, fails, and settingSet returns 3 and restores false.
        EXPECT_EQ(settingSet("start_with_windows", "1"), 3);
        EXPECT_EQ(calls, (std::vector<std::pair<bool, bool>>{{true, true}}));
        AssistantSettings s = loadAssistantSettings();
        EXPECT_FALSE(s.start_with_windows);
        EXPECT_TRUE(s.careful_mode);
        calls.clear();
        taskWritten = true;
    }
    test::TempDir dir;
    {
        // The save fails in a folder that cannot be written, and the handler is not called.
        test::AppDataFolderOverride folder(test::unwritableFolder(dir));
        EXPECT_EQ(settingSet("start_with_windows", "1"), 3);
    }
    EXPECT_TRUE(calls.empty());
}

TEST(Settings, AHeldFileIsNeverReplacedByDefaults) {
    ScopedAppData data;
    FakeSecrets secrets;
    ASSERT_EQ(settingSet("auth_token", "keep-me"), 0);
    ASSERT_EQ(settingSet("careful_mode", "1"), 0);
    const std::string before = readFileText(data.file("assistant_settings.json"));
    {
        test::HeldFile held(data.file("assistant_settings.json"));
        ASSERT_TRUE(held.held());
        EXPECT_EQ(settingSet("paused", "1"), 3);
        // The key is judged before the file is read, so an unknown key gets 2 rather than 3.
        EXPECT_EQ(settingSet("nonsense", "1"), 2);  // an unknown key is told as such
        // Even a change that asks for a write gets Unreadable, and the held file's bytes stay as
        // they were.
        EXPECT_EQ(updateAssistantSettings([](AssistantSettings&) { return true; }), StoreWrite::Unreadable);
    }
    EXPECT_EQ(readFileText(data.file("assistant_settings.json")), before);
    EXPECT_EQ(loadAssistantSettings().auth_token, "keep-me");
}

TEST(Settings, CorruptFileIsKeptAsideNotSilentlyReplaced) {
    ScopedAppData data;
    // The text breaks off mid-key, so nothing in it is taken: consented stays at its default.
    writeFileText(data.file("assistant_settings.json"), R"({"consented": true, "auth_tok)");
    EXPECT_FALSE(loadAssistantSettings().consented);
    // The first save after that moves the broken text to assistant_settings.json.bad, unchanged,
    // before writing the new file.
    ASSERT_EQ(settingSet("paused", "1"), 0);
    EXPECT_EQ(readFileText(data.file("assistant_settings.json.bad")), R"({"consented": true, "auth_tok)");
}

}  // namespace
}  // namespace tamsel
