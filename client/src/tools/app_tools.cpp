#include "tools/app_tools.h"

#include <algorithm>
#include <limits>

#include "base/json_read.h"
#include "base/settings.h"
#include "base/text.h"
#include "maintenance/security.h"
#include "sysinfo/vitals.h"

namespace tamsel {
namespace {

using nlohmann::json;

constexpr const char* kNoUiText = "Tamsel isn't running its UI right now";

// One page command through the application's hook; no hook answers like a
// page that is not there.
std::string callBridge(const std::string& name, const std::vector<std::string>& args = {}) {
    auto hooks = appToolHooks();
    return hooks.call ? hooks.call(name, args) : std::string();
}

ToolResult succeeded(std::string detail) {
    ToolResult r;
    r.ok = true;
    r.detail = std::move(detail);
    return r;
}

bool isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || u >= 0x80;
}

// needle stands in text as whole words: no letter or digit right before or
// after it ("ai" is not in "email").
bool containsWords(std::string_view text, std::string_view needle) {
    if (needle.empty()) return false;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        const bool startsWord = at == 0 || !isWordByte(text[at - 1]);
        const std::size_t end = at + needle.size();
        const bool endsWord = end == text.size() || !isWordByte(text[end]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

json parsedOrEmpty(const std::string& reply) {
    json value = parseJson(reply);
    return value.is_discarded() ? json::object() : value;
}

ToolResult screenTool(const json& args) {
    std::string request = argAsString(args, "screen");
    if (request.empty()) request = argAsString(args, "name");
    const AppScreen* screen = findAppScreen(request);
    if (!screen) {
        std::string labels;
        for (const auto& s : appScreens()) labels += (labels.empty() ? "" : ", ") + std::string(s.label);
        return failedResult("no such screen: " + request + " (have: " + labels + ")");
    }
    if (callBridge("uiGo", {screen->id}).empty()) return failedResult("the Tamsel window isn't available right now");
    return succeeded(std::string("opened ") + screen->id);
}

ToolResult stateTool(const json& args) {
    std::string part = argAsString(args, "part");
    if (part.empty()) part = "all";
    const bool all = part == "all";
    json state = json::object();
    const std::tuple<const char*, const char*> parts[] = {
        {"app", "uiState"}, {"settings", "getSettings"}, {"automation", "autoConfig"}, {"tweaks", "tweakStates"}};
    for (const auto& [key, command] : parts) {
        if (!all && part != key) continue;
        json value = parsedOrEmpty(callBridge(command));
        // The account token never goes to the service as an observation.
        if (value.is_object()) value.erase("auth_token");
        state[key] = std::move(value);
    }
    if (state.empty()) return failedResult("unknown part: " + part + " (app, settings, automation, tweaks)");
    return succeeded(dumpCompact(state));
}

ToolResult settingTool(const json& args) {
    const std::string key = argAsString(args, "key");
    if (!contains(assistantSettingKeys(), key)) return failedResult("not a setting the assistant can change: " + key);
    const std::string value = argAsString(args, "value");
    // The assistant may make itself more careful, never less.
    if (loosensPermission(key, value)) return failedResult("only the user can loosen that, in Tamsel's settings");
    const std::string reply = callBridge("settingSet", {key, value});
    if (reply.empty()) return failedResult(kNoUiText);
    if (reply == "0") return succeeded(key + " is now " + value);
    return failedResult("Tamsel refused that value for " + key);
}

ToolResult automationTool(const json& args) {
    const std::string key = argAsString(args, "key");
    if (!contains(assistantAutomationKeys(), key)) return failedResult("not an automation setting: " + key);
    const std::string value = argAsString(args, "value");
    const std::string reply = callBridge("autoSet", {key, value});
    if (reply.empty()) return failedResult(kNoUiText);
    if (reply == "0") return succeeded(key + " set to " + value);
    return failedResult("Tamsel refused that value for " + key);
}

bool knownTweak(const json& states, const std::string& id) {
    if (states.is_object()) return states.contains(id);
    if (!states.is_array()) return false;
    return std::any_of(states.begin(), states.end(), [&](const json& entry) { return argAsString(entry, "id") == id; });
}

ToolResult tweakTool(const json& args) {
    const std::string id = argAsString(args, "id");
    if (id.empty()) return failedResult("which tweak?");
    if (!knownTweak(parseJson(callBridge("tweakStates")), id))
        return failedResult("Tamsel has no tweak called " + id);
    const std::string wanted = argAsString(args, "on");
    const bool on = wanted.empty() || wanted == "1" || wanted == "true" || wanted == "yes" || wanted == "on";
    const std::string reply = callBridge("tweakSet", {id, on ? "1" : "0"});
    if (reply.empty()) return failedResult(kNoUiText);
    if (reply == "1") return succeeded((on ? "turned on " : "turned off ") + id);
    return failedResult("that tweak couldn't be changed");
}

}  // namespace

std::string argAsString(const json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    if (it == args.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number()) return std::to_string(jsonInt(args, key, 0));  // floats cut toward zero, held in 64 bits
    return {};
}

const std::vector<std::string>& assistantSettingKeys() {
    static const std::vector<std::string> keys = {
        "paused",         "keep_history",       "smart_combo",         "smart_enabled",
        "dictation_combo", "dictation_enabled", "voice",               "mic_device",
        "spk_device",     "careful_mode",       "always_allow_send_email", "always_allow_shell",
        "allow_file_deletion", "error_guardian_enabled", "start_with_windows", "sound_cues"};
    return keys;
}

const std::vector<std::string>& assistantAutomationKeys() {
    static const std::vector<std::string> keys = {
        "email_reports",   "scan_email",      "alerts",           "restore_point",   "drives_low_pct",
        "cleanup_cats",    "deepclean_cats",  "cleanup_enabled",  "cleanup_every",   "scan_enabled",
        "scan_every",      "health_enabled",  "health_every",     "deepclean_enabled", "deepclean_every",
        "startup_enabled", "startup_every",   "drives_enabled",   "drives_every"};
    return keys;
}

const std::vector<AppScreen>& appScreens() {
    static const std::vector<AppScreen> screens = {
        {"home", "Dashboard"},   {"clean", "Cleanup"},          {"disk", "Disk Analyzer"}, {"deep", "Deep Cleaning"},
        {"startup", "Startup Manager"}, {"uninst", "Uninstaller"}, {"perf", "Performance"}, {"hw", "Device"},
        {"diag", "Diagnostics"}, {"sec", "Security"},           {"auto", "Automation"},   {"notif", "Notifications"},
        {"ai", "Tamsel AI"},     {"settings", "Settings"}};
    return screens;
}

const AppScreen* findAppScreen(std::string_view request) {
    const std::string wanted = lowerAscii(request);
    for (const auto& s : appScreens())
        if (wanted == s.id || wanted == lowerAscii(s.label)) return &s;
    for (const auto& s : appScreens())
        if (containsWords(wanted, lowerAscii(s.label)) || containsWords(wanted, s.id)) return &s;
    return nullptr;
}

ToolResult securityScanResult(std::string_view statusText) {
    SecurityToolReply reply = securityScanToolResult(statusText);
    ToolResult r;
    r.ok = reply.ok;
    r.detail = std::move(reply.detail);
    r.say = std::move(reply.say);
    r.screenChanged = reply.screenChanged;
    return r;
}

ToolResult hardwareMonitorResult(std::string_view vitalsText) {
    if (vitalsText.empty() || parseJson(vitalsText).is_discarded())
        return failedResult("couldn't read the hardware sensors right now");
    return succeeded(std::string(vitalsText));
}

void fillMissing(AppToolPort& installed, const AppToolPort& platform) {
    if (!installed.securityStatus) installed.securityStatus = platform.securityStatus;
    if (!installed.vitals) installed.vitals = platform.vitals;
}

Seam<AppToolPort>& appToolSeam() {
    static Seam<AppToolPort> seam{AppToolPort{[] { return securityStatus(); }, [] { return getVitals(); }}};
    return seam;
}

namespace {

// A key as words: "always_allow_shell" is said "always allow shell".
std::string keyInWords(std::string key) {
    std::replace(key.begin(), key.end(), '_', ' ');
    return key;
}

// A switch's value as the user says it; any other value as it is.
std::string valueInWords(const std::string& value) {
    if (value == "1" || value == "true") return "on";
    if (value == "0" || value == "false") return "off";
    return value;
}

std::string changeInWords(const json& args, const char* where) {
    const std::string key = argAsString(args, "key");
    if (key.empty()) return std::string("want me to change that in ") + where + "?";
    return "want me to set " + keyInWords(key) + " to " + valueInWords(argAsString(args, "value")) + " in " + where + "?";
}

std::string screenQuestion(const json& args) {
    std::string request = argAsString(args, "screen");
    if (request.empty()) request = argAsString(args, "name");
    const AppScreen* screen = findAppScreen(request);
    return screen ? "want me to open Tamsel's " + std::string(screen->label) + " screen?" : "want me to open Tamsel?";
}

std::string stateQuestion(const json& args) {
    const std::string part = argAsString(args, "part");
    if (part == "app") return "want me to look at what Tamsel is showing?";
    if (part == "settings" || part == "automation" || part == "tweaks") return "want me to read Tamsel's " + part + "?";
    return "want me to read Tamsel's settings, automation and tweaks?";
}

std::string tweakQuestion(const json& args) {
    const std::string id = argAsString(args, "id");
    const std::string wanted = argAsString(args, "on");
    const bool on = wanted.empty() || wanted == "1" || wanted == "true" || wanted == "yes" || wanted == "on";
    if (id.empty()) return "want me to change that tweak?";
    return "want me to turn " + std::string(on ? "on" : "off") + " Tamsel's " + keyInWords(id) + " tweak?";
}

}  // namespace

namespace ToolRegistry {

void registerAppTools() {
    add({"tamsel.screen", 0, false, "", screenTool, {}, screenQuestion});
    add({"tamsel.state", 0, false, "", stateTool, {}, stateQuestion});
    add({"tamsel.setting", 1, false, "", settingTool, {},
         [](const json& args) { return changeInWords(args, "Tamsel's settings"); }});
    add({"tamsel.automation", 1, false, "", automationTool, {},
         [](const json& args) { return changeInWords(args, "Tamsel's automation"); }});
    add({"tamsel.tweak", 1, false, "", tweakTool, {}, tweakQuestion});
}

void registerSecurityTools() {
    add({"security.scan", 0, false, "",
         [](const json&) { return securityScanResult(appToolSeam().get().securityStatus()); }, {},
         [](const json&) { return std::string("want me to check your PC's security?"); }});
}

void registerHardwareTools() {
    add({"hw.monitor", 0, false, "", [](const json&) { return hardwareMonitorResult(appToolSeam().get().vitals()); },
         {}, [](const json&) { return std::string("want me to read your PC's temperatures and load?"); }});
}

}  // namespace ToolRegistry

}  // namespace tamsel
