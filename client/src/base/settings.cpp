#include "base/settings.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/app_data.h"
#include "base/secret.h"
#include "base/text.h"

namespace tamsel {
namespace {

constexpr std::array<std::string_view, 7> kPageKeys = {
    "ai_mode", "auto_update", "crash_reports", "diagSent", "diag_beta", "notifications",
    "screen_mic_consent"};

struct Hooks {
    std::mutex mutex;
    std::function<void(bool)> startWithWindows;
    SecretBackend secrets;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

bool settingTruth(std::string_view v) { return v == "true" || v == "1" || v == "yes"; }

AssistantSettings loadWithState(JsonFileState& state) {
    JsonFileState st;
    nlohmann::json file = readJsonObjectFile(settingsFilePath(), st);
    state = st;
    return settingsFromJson(file, st == JsonFileState::Object);
}

}  // namespace

bool isPageSettingKey(std::string_view key) {
    return std::find(kPageKeys.begin(), kPageKeys.end(), key) != kPageKeys.end();
}

bool isPermissionSettingKey(std::string_view key) {
    return key == "careful_mode" || key == "always_allow_send_email" || key == "always_allow_shell" ||
           key == "allow_file_deletion";
}

std::filesystem::path settingsFilePath() { return appDataPath("assistant_settings.json"); }

AssistantSettings settingsFromJson(const nlohmann::json& f, bool fileIsObject) {
    AssistantSettings s;
    if (!fileIsObject || !f.is_object()) return s;
    s.consented = jsonBool(f, "consented", s.consented);
    s.paused = jsonBool(f, "paused", s.paused);
    s.keep_history = jsonBool(f, "keep_history", s.keep_history);
    s.auth_token = unprotectSecret(jsonString(f, "auth_token", ""));
    s.ptt_vk = static_cast<std::int32_t>(clampInt(jsonInt(f, "ptt_vk", s.ptt_vk), INT32_MIN, INT32_MAX));
    s.overlay_auto_clear_ms = static_cast<std::uint32_t>(
        clampInt(jsonInt(f, "overlay_auto_clear_ms", s.overlay_auto_clear_ms), kMinOverlayClearMs,
                 kMaxOverlayClearMs));
    s.smart_combo = jsonString(f, "smart_combo", s.smart_combo);
    s.smart_enabled = jsonBool(f, "smart_enabled", s.smart_enabled);
    s.dictation_combo = jsonString(f, "dictation_combo", s.dictation_combo);
    s.dictation_enabled = jsonBool(f, "dictation_enabled", s.dictation_enabled);
    s.voice = jsonString(f, "voice", "local");
    s.mic_device = jsonString(f, "mic_device", "");
    s.spk_device = jsonString(f, "spk_device", "");
    s.careful_mode = jsonBool(f, "careful_mode", s.careful_mode);
    s.always_allow_send_email = jsonBool(f, "always_allow_send_email", s.always_allow_send_email);
    s.always_allow_shell = jsonBool(f, "always_allow_shell", s.always_allow_shell);
    s.allow_file_deletion = jsonBool(f, "allow_file_deletion", s.allow_file_deletion);
    s.error_guardian_enabled = jsonBool(f, "error_guardian_enabled", s.error_guardian_enabled);
    s.wake_word_enabled = jsonBool(f, "wake_word_enabled", s.wake_word_enabled);
    s.start_with_windows = jsonBool(f, "start_with_windows", s.start_with_windows);
    s.sound_cues = jsonBool(f, "sound_cues", s.sound_cues);
    s.first_run_ts = jsonInt(f, "first_run_ts", s.first_run_ts);
    s.onboarding_seen = jsonBool(f, "onboarding_seen", s.onboarding_seen);
    for (std::string_view key : kPageKeys) {
        auto it = f.find(std::string(key));
        if (it != f.end() && it->is_string()) s.page_keys[std::string(key)] = it->get<std::string>();
    }
    return s;
}

nlohmann::json settingsToJson(const AssistantSettings& s, bool* tokenDropped) {
    std::optional<std::string> token = protectSecret(s.auth_token);
    if (tokenDropped) *tokenDropped = !token.has_value();
    nlohmann::json j = {
        {"consented", s.consented},
        {"paused", s.paused},
        {"keep_history", s.keep_history},
        {"auth_token", token.value_or("")},
        {"ptt_vk", s.ptt_vk},
        {"overlay_auto_clear_ms", s.overlay_auto_clear_ms},
        {"smart_combo", s.smart_combo},
        {"smart_enabled", s.smart_enabled},
        {"dictation_combo", s.dictation_combo},
        {"dictation_enabled", s.dictation_enabled},
        {"voice", s.voice},
        {"mic_device", s.mic_device},
        {"spk_device", s.spk_device},
        {"careful_mode", s.careful_mode},
        {"always_allow_send_email", s.always_allow_send_email},
        {"always_allow_shell", s.always_allow_shell},
        {"allow_file_deletion", s.allow_file_deletion},
        {"error_guardian_enabled", s.error_guardian_enabled},
        {"wake_word_enabled", s.wake_word_enabled},
        {"start_with_windows", s.start_with_windows},
        {"sound_cues", s.sound_cues},
        {"first_run_ts", s.first_run_ts},
        {"onboarding_seen", s.onboarding_seen},
    };
    for (const auto& [key, value] : s.page_keys) j[key] = value;
    return j;
}

AssistantSettings loadAssistantSettings() {
    JsonFileState state;
    return loadWithState(state);
}

bool saveAssistantSettings(const AssistantSettings& s) {
    return saveJsonFile(settingsFilePath(), settingsToJson(s));
}

std::string getSettings() {
    AssistantSettings s = loadAssistantSettings();
    nlohmann::json j = {
        {"allow_file_deletion", s.allow_file_deletion},
        {"always_allow_send_email", s.always_allow_send_email},
        {"always_allow_shell", s.always_allow_shell},
        {"auth_token", s.auth_token},
        {"careful_mode", s.careful_mode},
        {"consented", s.consented},
        {"dictation_combo", s.dictation_combo},
        {"dictation_enabled", s.dictation_enabled},
        {"error_guardian_enabled", s.error_guardian_enabled},
        {"keep_history", s.keep_history},
        {"mic_device", s.mic_device},
        {"paused", s.paused},
        {"smart_combo", s.smart_combo},
        {"smart_enabled", s.smart_enabled},
        {"sound_cues", s.sound_cues},
        {"spk_device", s.spk_device},
        {"start_with_windows", s.start_with_windows},
        {"voice", s.voice},
        {"wake_word_enabled", s.wake_word_enabled},
    };
    for (const auto& [key, value] : s.page_keys) j[key] = value;
    return dumpCompact(j);
}

int settingSet(std::string_view key, std::string_view value) {
    const bool truth = settingTruth(value);
    JsonFileState state;
    AssistantSettings s = loadWithState(state);

    static const std::pair<std::string_view, bool AssistantSettings::*> kBools[] = {
        {"paused", &AssistantSettings::paused},
        {"keep_history", &AssistantSettings::keep_history},
        {"smart_enabled", &AssistantSettings::smart_enabled},
        {"dictation_enabled", &AssistantSettings::dictation_enabled},
        {"careful_mode", &AssistantSettings::careful_mode},
        {"always_allow_send_email", &AssistantSettings::always_allow_send_email},
        {"always_allow_shell", &AssistantSettings::always_allow_shell},
        {"allow_file_deletion", &AssistantSettings::allow_file_deletion},
        {"error_guardian_enabled", &AssistantSettings::error_guardian_enabled},
        {"wake_word_enabled", &AssistantSettings::wake_word_enabled},
        {"sound_cues", &AssistantSettings::sound_cues},
    };
    static const std::pair<std::string_view, std::string AssistantSettings::*> kTexts[] = {
        {"smart_combo", &AssistantSettings::smart_combo},
        {"dictation_combo", &AssistantSettings::dictation_combo},
        {"voice", &AssistantSettings::voice},
        {"mic_device", &AssistantSettings::mic_device},
        {"spk_device", &AssistantSettings::spk_device},
        {"auth_token", &AssistantSettings::auth_token},
    };

    // A text no user means is refused rather than stored and read back at
    // every start.
    bool isText = isPageSettingKey(key);
    for (const auto& [name, field] : kTexts) isText = isText || key == name;
    if (isText && value.size() > (key == "auth_token" ? kMaxTokenBytes : kMaxSettingTextBytes)) return 3;

    bool known = false;
    for (const auto& [name, field] : kBools)
        if (key == name) { s.*field = truth; known = true; }
    for (const auto& [name, field] : kTexts)
        if (key == name) { s.*field = std::string(value); known = true; }
    if (isPageSettingKey(key)) {
        s.page_keys[std::string(key)] = std::string(value);
        known = true;
    }
    if (key == "start_with_windows") {
        s.start_with_windows = truth;
        known = true;
        std::function<void(bool)> handler;
        {
            std::lock_guard lock(hooks().mutex);
            handler = hooks().startWithWindows;
        }
        if (handler) handler(truth);
    }
    if (!known) return 2;

    // A file that exists but could not be read this moment (locked by a
    // backup tool, say) must not be replaced by defaults plus one change.
    if (state == JsonFileState::Unreadable) return 3;

    bool tokenDropped = false;
    nlohmann::json file = settingsToJson(s, &tokenDropped);
    // The token is never written in the clear: when it cannot be protected the
    // file keeps none, and the page learns that its sign-in was not kept.
    if (key == "auth_token" && tokenDropped) return 3;
    return saveJsonFile(settingsFilePath(), file) ? 0 : 3;
}

void setStartWithWindowsHandler(std::function<void(bool)> handler) {
    std::lock_guard lock(hooks().mutex);
    hooks().startWithWindows = std::move(handler);
}

void setSecretBackend(SecretBackend backend) {
    std::lock_guard lock(hooks().mutex);
    hooks().secrets = std::move(backend);
}

std::optional<std::string> protectSecret(std::string_view text) {
    if (text.empty()) return std::string();
    SecretBackend backend;
    {
        std::lock_guard lock(hooks().mutex);
        backend = hooks().secrets;
    }
    std::optional<std::string> blob =
        backend.protect ? backend.protect(text) : platformProtectBytes(text);
    if (!blob) return std::nullopt;
    return "dpapi:" + hexEncode(*blob);
}

std::string unprotectSecret(std::string_view text) {
    if (text.size() < 6 || text.substr(0, 6) != "dpapi:") return std::string(text);
    std::string_view hex = text.substr(6);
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
    return plain.value_or("");
}

}  // namespace tamsel
