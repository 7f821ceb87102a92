/*
 * Reads and writes the assistant's settings file as one JSON object, mapping it to
 * AssistantSettings through member-pointer tables for the switches and texts, plus the token, the
 * numbers and the strings the page keeps. Every write goes through writeSettings, which applies a
 * change to the file's current contents and then counts the write. settingSet, the page's entry,
 * checks the key and the value's size, writes, runs the start-with-Windows handler, and only then
 * tells the changed handler. The token is stored as "dpapi:" followed by the hex of a protected
 * blob, made by a test's backend when one is set and otherwise by the platform. The hooks share
 * one mutex and are copied out before they are called.
 */
#include "base/settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "base/app_data.h"
#include "base/json_store.h"
#include "base/secret.h"
#include "base/text.h"

namespace tamsel {
namespace {

// The page's own keys are kept as free strings in page_keys and written back at the top level of
// the file.
constexpr std::array<std::string_view, 7> kPageKeys = {
    "ai_mode", "auto_update", "crash_reports", "diagSent", "diag_beta", "notifications",
    "screen_mic_consent"};

// What the page may do with a value of the record.
enum class PageUse { None, Reads, Sets };

// The record's switches and texts by their key in the file. The token is not
// among the texts: it is kept protected in the file.
struct Switch {
    std::string_view key;
    bool AssistantSettings::*field;
    PageUse page;
};
// PageUse decides whether getSettings shows a switch (Reads or Sets) and whether settingSet may
// change it (Sets only). "consented" is shown but cannot be set, and "onboarding_seen" is neither
// shown nor settable.
constexpr Switch kSwitches[] = {
    {"consented", &AssistantSettings::consented, PageUse::Reads},
    {"paused", &AssistantSettings::paused, PageUse::Sets},
    {"keep_history", &AssistantSettings::keep_history, PageUse::Sets},
    {"smart_enabled", &AssistantSettings::smart_enabled, PageUse::Sets},
    {"dictation_enabled", &AssistantSettings::dictation_enabled, PageUse::Sets},
    {"careful_mode", &AssistantSettings::careful_mode, PageUse::Sets},
    {"always_allow_send_email", &AssistantSettings::always_allow_send_email, PageUse::Sets},
    {"always_allow_shell", &AssistantSettings::always_allow_shell, PageUse::Sets},
    {"allow_file_deletion", &AssistantSettings::allow_file_deletion, PageUse::Sets},
    {"error_guardian_enabled", &AssistantSettings::error_guardian_enabled, PageUse::Sets},
    {"wake_word_enabled", &AssistantSettings::wake_word_enabled, PageUse::Sets},
    {"start_with_windows", &AssistantSettings::start_with_windows, PageUse::Sets},
    {"sound_cues", &AssistantSettings::sound_cues, PageUse::Sets},
    {"onboarding_seen", &AssistantSettings::onboarding_seen, PageUse::None},
};
struct Text {
    std::string_view key;
    std::string AssistantSettings::*field;
};
// Every text is both shown to the page and settable by it.
constexpr Text kTexts[] = {
    {"smart_combo", &AssistantSettings::smart_combo}, {"dictation_combo", &AssistantSettings::dictation_combo},
    {"voice", &AssistantSettings::voice},             {"mic_device", &AssistantSettings::mic_device},
    {"spk_device", &AssistantSettings::spk_device},
};

// One mutex covers all three hooks. Each user copies the one it needs under the lock and calls it
// after releasing the lock.
struct Hooks {
    std::mutex mutex;
    std::function<bool(bool)> startWithWindows;
    std::function<void(std::string_view)> changed;
    SecretBackend secrets;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

JsonStore settingsStore() { return {settingsFilePath(), JsonKind::Object}; }

std::atomic<std::uint64_t>& settingsWrites() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

// Every write of the settings goes through here; the count moves once the
// file is written.
StoreWrite writeSettings(const JsonChange& change) {
    // The count is added after update returns, whatever StoreWrite it answered.
    StoreWrite written = settingsStore().update(change);
    settingsWrites().fetch_add(1);
    return written;
}

}  // namespace

bool isPageSettingKey(std::string_view key) {
    return std::find(kPageKeys.begin(), kPageKeys.end(), key) != kPageKeys.end();
}

bool isPermissionSettingKey(std::string_view key) {
    return key == "careful_mode" || key == "always_allow_send_email" || key == "always_allow_shell" ||
           key == "allow_file_deletion";
}

// Only the exact strings "true", "1" and "yes" count as on, so "True" or "on" reads as off.
bool settingTruth(std::string_view v) { return v == "true" || v == "1" || v == "yes"; }

// For example, ("careful_mode", "false") loosens, ("always_allow_shell", "1") loosens, and
// ("careful_mode", "yes") does not.
bool loosensPermission(std::string_view key, std::string_view value) {
    if (!isPermissionSettingKey(key)) return false;
    // careful_mode guards by being on, the other three by being off.
    return key == "careful_mode" ? !settingTruth(value) : settingTruth(value);
}

std::uint64_t settingsWriteCount() { return settingsWrites().load(); }

std::filesystem::path settingsFilePath() { return appDataPath("assistant_settings.json"); }

// Starts from AssistantSettings' defaults and passes each field's default as the fallback for its
// key. A file that is not an object gives the defaults unchanged.
AssistantSettings settingsFromJson(const nlohmann::json& f, bool fileIsObject) {
    AssistantSettings s;
    if (!fileIsObject || !f.is_object()) return s;
    for (const Switch& w : kSwitches) s.*w.field = jsonBool(f, w.key.data(), s.*w.field);
    for (const Text& t : kTexts) s.*t.field = jsonString(f, t.key.data(), s.*t.field);
    // A usable file without a voice was written before the voices came.
    s.voice = jsonString(f, "voice", "local");
    // A token without the "dpapi:" prefix is taken as it stands; a protected one that cannot be
    // unprotected reads as "".
    s.auth_token = unprotectSecret(jsonString(f, "auth_token", ""));
    // The clamp keeps the narrowing cast within int32 range.
    s.ptt_vk = static_cast<std::int32_t>(clampInt(jsonInt(f, "ptt_vk", s.ptt_vk), INT32_MIN, INT32_MAX));
    // A value edited outside the allowed range is pulled to kMinOverlayClearMs or
    // kMaxOverlayClearMs.
    s.overlay_auto_clear_ms = static_cast<std::uint32_t>(
        clampInt(jsonInt(f, "overlay_auto_clear_ms", s.overlay_auto_clear_ms), kMinOverlayClearMs,
                 kMaxOverlayClearMs));
    s.first_run_ts = jsonInt(f, "first_run_ts", s.first_run_ts);
    // Only string values under the page keys are kept; a number or bool under one of those keys is
    // dropped.
    for (std::string_view key : kPageKeys) {
        auto it = f.find(std::string(key));
        if (it != f.end() && it->is_string()) s.page_keys[std::string(key)] = it->get<std::string>();
    }
    return s;
}

// A token that cannot be protected is written as "", and tokenDropped reports this so the caller
// can decide whether to keep the write. An empty token protects to "" and is never reported as
// dropped.
nlohmann::json settingsToJson(const AssistantSettings& s, bool* tokenDropped) {
    std::optional<std::string> token = protectSecret(s.auth_token);
    if (tokenDropped) *tokenDropped = !token.has_value();
    nlohmann::json j = {
        {"auth_token", token.value_or("")},
        {"ptt_vk", s.ptt_vk},
        {"overlay_auto_clear_ms", s.overlay_auto_clear_ms},
        {"first_run_ts", s.first_run_ts},
    };
    for (const Switch& w : kSwitches) j[std::string(w.key)] = s.*w.field;
    for (const Text& t : kTexts) j[std::string(t.key)] = s.*t.field;
    for (const auto& [key, value] : s.page_keys) j[key] = value;
    return j;
}

AssistantSettings loadAssistantSettings() {
    JsonRead file = settingsStore().read();
    return settingsFromJson(file.value, file.state == JsonFileState::Object);
}

// The file is rebuilt from the struct, so keys outside the tables and page keys are not written
// back. When change answers false, the file is not rebuilt and false goes back to the store.
StoreWrite updateAssistantSettings(const std::function<bool(AssistantSettings&)>& change) {
    return writeSettings([&](nlohmann::json& file, JsonFileState state) {
        AssistantSettings s = settingsFromJson(file, state == JsonFileState::Object);
        if (!change(s)) return false;
        // No tokenDropped is passed, so any update through here writes "" for a token the backend
        // cannot protect.
        file = settingsToJson(s);
        return true;
    });
}

// Answers the token in the clear, the switches whose PageUse is not None, all texts and all page
// keys. The numeric fields are not included.
std::string getSettings() {
    AssistantSettings s = loadAssistantSettings();
    nlohmann::json j = {{"auth_token", s.auth_token}};
    for (const Switch& w : kSwitches)
        if (w.page != PageUse::None) j[std::string(w.key)] = s.*w.field;
    for (const Text& t : kTexts) j[std::string(t.key)] = s.*t.field;
    for (const auto& [key, value] : s.page_keys) j[key] = value;
    return dumpCompact(j);
}

// Answers 0 when saved, 2 for a key the page may not set, and 3 for a value that is too long, a
// write that was not saved, or a logon task that failed. For example, ("consented", "1") answers
// 2.
int settingSet(std::string_view key, std::string_view value) {
    bool AssistantSettings::*flag = nullptr;
    // The token can be set by the page even though it is not among the texts.
    std::string AssistantSettings::*text = key == "auth_token" ? &AssistantSettings::auth_token : nullptr;
    for (const Switch& w : kSwitches)
        if (key == w.key && w.page == PageUse::Sets) flag = w.field;
    for (const Text& t : kTexts)
        if (key == t.key) text = t.field;
    const bool pageKey = isPageSettingKey(key);
    if (!flag && !text && !pageKey) return 2;
    // A text no user means is refused rather than stored and read back at
    // every start.
    if ((text || pageKey) && value.size() > (key == "auth_token" ? kMaxTokenBytes : kMaxSettingTextBytes)) return 3;

    // Only a switch uses this reading; a text or page key stores the value as given.
    const bool truth = settingTruth(value);
    bool tokenDropped = false;
    bool wasStartingWithWindows = false;
    StoreWrite saved = writeSettings([&](nlohmann::json& file, JsonFileState state) {
        AssistantSettings s = settingsFromJson(file, state == JsonFileState::Object);
        // Read from the file as it stands at write time, so a failed logon task can restore
        // exactly that value.
        wasStartingWithWindows = s.start_with_windows;
        if (flag) s.*flag = truth;
        if (text) s.*text = std::string(value);
        if (pageKey) s.page_keys[std::string(key)] = std::string(value);
        file = settingsToJson(s, &tokenDropped);
        // The token is never written in the clear: when it cannot be protected
        // the file keeps none, and the page learns that its sign-in was not kept.
        return !(key == "auth_token" && tokenDropped);
    });
    // Any result other than Saved answers 3, including the token the lambda refused to keep.
    if (saved != StoreWrite::Saved) return 3;
    if (key == "start_with_windows") {
        // The logon task follows the stored setting, never the other way
        // round: it is written once the setting is saved, and a task that
        // could not be written puts the setting back.
        std::function<bool(bool)> handler;
        {
            std::lock_guard lock(hooks().mutex);
            handler = hooks().startWithWindows;
        }
        // A missing handler counts as success. When the handler fails, the restore goes through
        // writeSettings too, so the write count moves twice.
        if (handler && !handler(truth)) {
            updateAssistantSettings([&](AssistantSettings& s) {
                s.start_with_windows = wasStartingWithWindows;
                return true;
            });
            return 3;
        }
    }
    std::function<void(std::string_view)> changed;
    {
        std::lock_guard lock(hooks().mutex);
        changed = hooks().changed;
    }
    // Runs only after the save and the logon task have both succeeded, with the key exactly as the
    // page sent it.
    if (changed) changed(key);
    return 0;
}

void setSettingChangedHandler(std::function<void(std::string_view key)> handler) {
    std::lock_guard lock(hooks().mutex);
    hooks().changed = std::move(handler);
}

// An explicit screen_mic_consent string wins over consented, even "false" when consented is true.
// Without that string, consented decides.
bool screenMicAllowed(const AssistantSettings& settings) {
    auto it = settings.page_keys.find("screen_mic_consent");
    if (it == settings.page_keys.end()) return settings.consented;
    return settingTruth(it->second);
}

bool screenMicAllowed() { return screenMicAllowed(loadAssistantSettings()); }

std::string_view listeningRefusal(const AssistantSettings& settings) {
    // Consent is checked before pause, so a paused user without consent gets "no_consent".
    if (!screenMicAllowed(settings)) return "no_consent";
    if (settings.paused) return "paused";
    return "";
}

std::string_view listeningRefusalSay(std::string_view reason) {
    if (reason == "no_consent") return kNoConsentSay;
    if (reason == "paused") return kPausedSay;
    return "";
}

void setStartWithWindowsHandler(std::function<bool(bool)> handler) {
    std::lock_guard lock(hooks().mutex);
    hooks().startWithWindows = std::move(handler);
}

void setSecretBackend(SecretBackend backend) {
    std::lock_guard lock(hooks().mutex);
    hooks().secrets = std::move(backend);
}

std::optional<std::string> protectSecret(std::string_view text) {
    // An empty text never reaches a backend, so clearing the sign-in is never reported as dropped.
    if (text.empty()) return std::string();
    SecretBackend backend;
    {
        std::lock_guard lock(hooks().mutex);
        backend = hooks().secrets;
    }
    // A backend without protect uses the platform's, even when it sets unprotect.
    std::optional<std::string> blob =
        backend.protect ? backend.protect(text) : platformProtectBytes(text);
    if (!blob) return std::nullopt;
    // Two hex digits per byte, so a 3-byte blob becomes "dpapi:" followed by 6 characters.
    return "dpapi:" + hexEncode(*blob);
}

std::string unprotectSecret(std::string_view text) {
    // Text without the prefix passes through unchanged, so a token stored in the clear is still
    // read.
    if (text.size() < 6 || text.substr(0, 6) != "dpapi:") return std::string(text);
    std::string_view hex = text.substr(6);
    // Empty or odd-length hex answers "" without decoding.
    if (hex.empty() || hex.size() % 2 != 0) return "";
    std::optional<std::string> decoded = hexDecode(hex);
    if (!decoded) return "";
    const std::string& blob = *decoded;
    SecretBackend backend;
    {
        std::lock_guard lock(hooks().mutex);
        backend = hooks().secrets;
    }
    std::optional<std::string> plain =
        backend.unprotect ? backend.unprotect(blob) : platformUnprotectBytes(blob);
    // A failed unprotect answers "", the same as having no token.
    return plain.value_or("");
}

}  // namespace tamsel
