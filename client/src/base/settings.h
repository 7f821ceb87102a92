#pragma once
// The user's settings, in "assistant_settings.json" of the roaming data folder.
// Nothing is cached: every reader loads the file, so a change saved through the
// page is seen by the next reader on any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_store.h"

namespace tamsel {

struct AssistantSettings {
    bool consented = false;
    bool paused = false;
    bool keep_history = true;
    std::string auth_token;  // plain in memory; protected in the file
    std::int32_t ptt_vk = 119;
    std::uint32_t overlay_auto_clear_ms = 12000;
    std::string smart_combo = "win+alt";
    bool smart_enabled = true;
    std::string dictation_combo = "ctrl+shift";
    bool dictation_enabled = true;
    std::string voice = "eleven";
    std::string mic_device;
    std::string spk_device;
    bool careful_mode = false;
    bool always_allow_send_email = false;
    bool always_allow_shell = false;
    bool allow_file_deletion = true;
    bool error_guardian_enabled = true;
    bool wake_word_enabled = false;
    bool start_with_windows = true;
    bool sound_cues = true;
    std::int64_t first_run_ts = 0;
    bool onboarding_seen = false;
    // Preferences the page keeps here (reports opt-out, daily report key, ...),
    // as the text the page sent.
    std::map<std::string, std::string> page_keys;
};

// The page's own preferences that live beside the settings.
bool isPageSettingKey(std::string_view key);

// Bounds of the pointer-clearing delay; values outside are pulled in.
inline constexpr std::int64_t kMinOverlayClearMs = 1000;
inline constexpr std::int64_t kMaxOverlayClearMs = 600000;

std::filesystem::path settingsFilePath();
// How many writes of the settings this process has made: a reader that keeps
// what it read reads again when the count moved.
std::uint64_t settingsWriteCount();

// Record <-> file object. fileIsObject false means the file could not be used
// at all (then `voice` keeps "eleven"; a usable file without it gives "local").
AssistantSettings settingsFromJson(const nlohmann::json& file, bool fileIsObject);
// The file object; the token is written through protectSecret, or left empty
// when it cannot be protected (tokenDropped set).
nlohmann::json settingsToJson(const AssistantSettings& s, bool* tokenDropped = nullptr);

AssistantSettings loadAssistantSettings();

// Reads the settings, lets change alter them and saves them, in one step of
// the settings file's store (base/json_store.h): a file that cannot be read
// now is left as it is (Unreadable), never replaced by defaults plus a change.
// change returns false to save nothing. The token is never written in the
// clear: when it cannot be protected the file keeps none.
StoreWrite updateAssistantSettings(const std::function<bool(AssistantSettings&)>& change);

// The page's view of the settings as compact JSON text (no ptt_vk,
// overlay_auto_clear_ms, first_run_ts, onboarding_seen).
std::string getSettings();

// The assistant's permission settings (careful_mode, always_allow_send_email,
// always_allow_shell, allow_file_deletion): only the user changes them.
bool isPermissionSettingKey(std::string_view key);
// How settingSet reads a switch's text: "true", "1" and "yes" are on.
bool settingTruth(std::string_view value);
// Whether setting key to value would loosen a permission (careful_mode off,
// one of the other three on); false for any other key.
bool loosensPermission(std::string_view key, std::string_view value);

// The longest text values a user could mean: a sign-in token, and any other
// text setting (a device id, a voice or combination name, a page's own key).
inline constexpr std::size_t kMaxTokenBytes = 16384;
inline constexpr std::size_t kMaxSettingTextBytes = 1024;

// 0 saved, 2 unknown key (nothing written), 3 not saved: the file could not be
// read or written, a text is longer than its bound, a token cannot be
// protected, or the logon task could not follow start_with_windows.
int settingSet(std::string_view key, std::string_view value);

// Called by settingSet once a value is saved (after the logon task followed
// start_with_windows), with its key, on the thread that set it: a switch the
// user sets governs what already runs, not only what starts next. The
// application installs it at start-up; an empty function removes it.
void setSettingChangedHandler(std::function<void(std::string_view key)> handler);

// Whether the user lets the assistant take the microphone and the screen:
// the page's "Screen and microphone" switch decides; a settings file from
// before the switch (no value for it) keeps the consent given then. Every
// microphone start and every picture of the screen asks this first.
bool screenMicAllowed(const AssistantSettings& settings);
bool screenMicAllowed();
inline constexpr std::string_view kNoConsentSay =
    "I can't listen or look at the screen: switch on Screen and microphone in Settings to allow it.";
inline constexpr std::string_view kPausedSay = "Tamsel AI is paused.";

// What keeps the assistant from listening and looking now, as the reason the
// page reads: "no_consent" with Screen and microphone off, "paused" while the
// user has paused it, "" when nothing does.
std::string_view listeningRefusal(const AssistantSettings& settings);
// The line that tells the user that reason ("" for none).
std::string_view listeningRefusalSay(std::string_view reason);

// Called by settingSet("start_with_windows", ...) once the setting is saved, to
// rewrite the logon task; false when that failed, and the setting is then put
// back as it was, so that the task and the stored setting agree. The startup
// manager installs it at start-up.
void setStartWithWindowsHandler(std::function<bool(bool)> handler);

// Token protection: "dpapi:" + lowercase hex of the protected bytes. nullopt
// when protection fails; "" stays "".
std::optional<std::string> protectSecret(std::string_view text);
// The plain token; "" for a malformed or foreign value; a value without the
// prefix is returned unchanged.
std::string unprotectSecret(std::string_view text);

// The protection primitive: DPAPI on Windows, none on the host build. Tests
// install their own; empty functions restore the platform's.
struct SecretBackend {
    std::function<std::optional<std::string>(std::string_view)> protect;
    std::function<std::optional<std::string>(std::string_view)> unprotect;
};
void setSecretBackend(SecretBackend backend);

}  // namespace tamsel
