/*
 * Gives the assistant tools that look at and change the program itself, plus two readings of the
 * machine. Each tamsel.* handler first checks its arguments against a fixed list or word table. It
 * then sends a page command through callBridge, the application's hook, and reads the text reply:
 * empty means no UI answered, and "0" (settings, automation) or "1" (tweaks) means accepted. The
 * question and refusal functions use the same readers as the handlers (findAppScreen,
 * statePartArg, switchArg, keyRefusal), so all three agree on which input is known. The register
 * functions hand everything to the registry, and security.scan and hw.monitor read through
 * appToolSeam, whose port defaults to this machine's functions.
 */
#include "tools/app_tools.h"

#include <algorithm>
#include <limits>

#include "base/json_read.h"
#include "base/settings.h"
#include "base/text.h"
#include "maintenance/security.h"
#include "sysinfo/vitals.h"
#include "tools/arg_words.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Reported when a setting, automation or tweak command gets an empty reply, which is also what
// callBridge returns when no hook is installed.
constexpr const char* kNoUiText = "Tamsel isn't running its UI right now";

// One page command through the application's hook; no hook answers like a
// page that is not there.
std::string callBridge(const std::string& name, const std::vector<std::string>& args = {}) {
    // auto takes a copy of the hooks; a hook set with no call member yields an empty string, and
    // every caller reads that as no UI.
    auto hooks = appToolHooks();
    return hooks.call ? hooks.call(name, args) : std::string();
}

ToolResult succeeded(std::string detail) {
    ToolResult r;
    r.ok = true;
    r.detail = std::move(detail);
    return r;
}

// Counts lower-case ASCII letters, digits and every byte of a multi-byte UTF-8 sequence (0x80 and
// up) as word bytes; upper case is not counted, so callers must pass lowered text.
bool isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || u >= 0x80;
}

// needle stands in text as whole words: no letter or digit right before or
// after it ("ai" is not in "email").
bool containsWords(std::string_view text, std::string_view needle) {
    if (needle.empty()) return false;
    // Tries every occurrence, restarting one byte past each start, so a hit inside a longer word
    // does not hide a later whole-word hit. For "email ai" and "ai", the hit at 2 fails (after
    // 'm', before 'l') and the hit at 6 succeeds.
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

// A reply that parseJson marks discarded becomes an empty object, so each part read always stores
// a JSON value.
json parsedOrEmpty(const std::string& reply) {
    json value = parseJson(reply);
    return value.is_discarded() ? json::object() : value;
}

// Declared ahead because screenTool and the setting tools fail with these same texts, which are
// defined in the later anonymous namespace.
std::string screenRefusal(const json& args);
std::string keyRefusal(const json& args, const std::vector<std::string>& keys, const char* refusal);

// Takes "screen", falling back to "name", resolves it with findAppScreen and sends uiGo with the
// screen's id. An unknown screen fails with exactly the tool's refusal text, and an empty uiGo
// reply means the window did not answer.
ToolResult screenTool(const json& args) {
    std::string request = argAsString(args, "screen");
    if (request.empty()) request = argAsString(args, "name");
    const AppScreen* screen = findAppScreen(request);
    if (!screen) return failedResult(screenRefusal(args));
    if (callBridge("uiGo", {screen->id}).empty()) return failedResult("the Tamsel window isn't available right now");
    return succeeded(std::string("opened ") + screen->id);
}

// What tamsel.state reads: one part, or all four.
enum class StatePart { all, app, settings, automation, tweaks };
// Words for tamsel.state's "part"; a missing part reads as "all". A word outside this table gives
// no value, so the handler, its question and its refusal all turn it down.
constexpr WordMeaning<StatePart> kStateParts[] = {{"all", StatePart::all},
                                                  {"app", StatePart::app},
                                                  {"settings", StatePart::settings},
                                                  {"automation", StatePart::automation},
                                                  {"tweaks", StatePart::tweaks}};
constexpr const char* kStateRefusal = "I can read what Tamsel is showing, its settings, its automation or its tweaks";
std::optional<StatePart> statePartArg(const json& args) { return argMeaning(args, "part", "all", kStateParts); }

// tamsel.tweak's "on": true for on, the default.
constexpr WordMeaning<bool> kSwitchWords[] = {{"on", true},   {"true", true},   {"yes", true},  {"1", true},
                                              {"off", false}, {"false", false}, {"no", false},  {"0", false}};
constexpr const char* kSwitchRefusal = "I can turn a tweak on or off";
// A missing "on" reads as "on", so a tweak request without it turns the tweak on.
std::optional<bool> switchArg(const json& args) { return argMeaning(args, "on", "on", kSwitchWords); }

ToolResult stateTool(const json& args) {
    const std::optional<StatePart> part = statePartArg(args);
    if (!part) return failedResult(kStateRefusal, kStateRefusal);
    json state = json::object();
    // Each part pairs its key in the returned object with the page command that reads it; for
    // "all" the loop reads all four, in this order.
    const std::tuple<StatePart, const char*, const char*> parts[] = {{StatePart::app, "app", "uiState"},
                                                                     {StatePart::settings, "settings", "getSettings"},
                                                                     {StatePart::automation, "automation", "autoConfig"},
                                                                     {StatePart::tweaks, "tweaks", "tweakStates"}};
    for (const auto& [which, key, command] : parts) {
        if (*part != StatePart::all && *part != which) continue;
        // A part whose reply does not parse is still present, as an empty object, so the result
        // names every part that was asked for.
        json value = parsedOrEmpty(callBridge(command));
        // The account token never goes to the service as an observation.
        if (value.is_object()) value.erase("auth_token");
        state[key] = std::move(value);
    }
    // For part "settings" this returns {"settings":{...}} without auth_token; for "all" it returns
    // an object with four keys.
    return succeeded(dumpCompact(state));
}

// The key must be in assistantSettingKeys, checked by the same keyRefusal the registry uses. The
// value goes through argAsString, so a JSON true arrives as "1".
ToolResult settingTool(const json& args) {
    const std::string key = argAsString(args, "key");
    if (std::string refused = keyRefusal(args, assistantSettingKeys(), "not a setting the assistant can change: ");
        !refused.empty())
        return failedResult(refused);
    const std::string value = argAsString(args, "value");
    // The assistant may make itself more careful, never less.
    if (loosensPermission(key, value)) return failedResult("only the user can loosen that, in Tamsel's settings");
    const std::string reply = callBridge("settingSet", {key, value});
    if (reply.empty()) return failedResult(kNoUiText);
    // Only "0" counts as success; any other non-empty reply means the program rejected the value.
    if (reply == "0") return succeeded(key + " is now " + value);
    return failedResult("Tamsel refused that value for " + key);
}

// Same shape as settingTool over assistantAutomationKeys, but with no permission check: any listed
// key may be sent any value, and the program decides whether to accept it.
ToolResult automationTool(const json& args) {
    const std::string key = argAsString(args, "key");
    if (std::string refused = keyRefusal(args, assistantAutomationKeys(), "not an automation setting: ");
        !refused.empty())
        return failedResult(refused);
    const std::string value = argAsString(args, "value");
    const std::string reply = callBridge("autoSet", {key, value});
    if (reply.empty()) return failedResult(kNoUiText);
    if (reply == "0") return succeeded(key + " set to " + value);
    return failedResult("Tamsel refused that value for " + key);
}

// Accepts the tweak list either as an object keyed by id or as an array of objects with an "id"
// member; any other value, including a discarded parse, knows no tweak.
bool knownTweak(const json& states, const std::string& id) {
    if (states.is_object()) return states.contains(id);
    if (!states.is_array()) return false;
    return std::any_of(states.begin(), states.end(), [&](const json& entry) { return argAsString(entry, "id") == id; });
}

// Checks run in order: an id, a known on/off word, and that tweakStates lists the id. Only then is
// tweakSet sent with "1" or "0", and here success is a reply of "1", unlike settings and
// automation.
ToolResult tweakTool(const json& args) {
    const std::string id = argAsString(args, "id");
    if (id.empty()) return failedResult("which tweak?");
    if (!switchArg(args)) return failedResult(kSwitchRefusal, kSwitchRefusal);
    // An unknown id fails before tweakSet is sent. A reply that is neither an object nor an array
    // also lands here, so a silent UI reads as no such tweak.
    if (!knownTweak(parseJson(callBridge("tweakStates")), id))
        return failedResult("Tamsel has no tweak called " + id);
    const std::optional<bool> wanted = switchArg(args);
    if (!wanted) return failedResult(kSwitchRefusal, kSwitchRefusal);
    const bool on = *wanted;
    const std::string reply = callBridge("tweakSet", {id, on ? "1" : "0"});
    if (reply.empty()) return failedResult(kNoUiText);
    if (reply == "1") return succeeded((on ? "turned on " : "turned off ") + id);
    return failedResult("that tweak couldn't be changed");
}

}  // namespace

// Unsigned numbers print in full through uint64; other numbers go through jsonInt, so 3 gives "3".
// Null, arrays and objects give "".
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

// The only keys tamsel.setting accepts; any other key, an empty one included, is refused before
// the bridge is called. The static list is built on the first call and returned by reference.
const std::vector<std::string>& assistantSettingKeys() {
    static const std::vector<std::string> keys = {
        "paused",         "keep_history",       "smart_combo",         "smart_enabled",
        "dictation_combo", "dictation_enabled", "voice",               "mic_device",
        "spk_device",     "careful_mode",       "always_allow_send_email", "always_allow_shell",
        "allow_file_deletion", "error_guardian_enabled", "start_with_windows", "sound_cues"};
    return keys;
}

// The only keys tamsel.automation accepts, built once on first call like the setting keys.
const std::vector<std::string>& assistantAutomationKeys() {
    static const std::vector<std::string> keys = {
        "email_reports",   "scan_email",      "alerts",           "restore_point",   "drives_low_pct",
        "cleanup_cats",    "deepclean_cats",  "cleanup_enabled",  "cleanup_every",   "scan_enabled",
        "scan_every",      "health_enabled",  "health_every",     "deepclean_enabled", "deepclean_every",
        "startup_enabled", "startup_every",   "drives_enabled",   "drives_every"};
    return keys;
}

// Each screen pairs the id sent to uiGo with the label that is shown and matched against.
// findAppScreen returns pointers into this static vector.
const std::vector<AppScreen>& appScreens() {
    static const std::vector<AppScreen> screens = {
        {"home", "Dashboard"},   {"clean", "Cleanup"},          {"disk", "Disk Analyzer"}, {"deep", "Deep Cleaning"},
        {"startup", "Startup Manager"}, {"uninst", "Uninstaller"}, {"perf", "Performance"}, {"hw", "Device"},
        {"diag", "Diagnostics"}, {"sec", "Security"},           {"auto", "Automation"},   {"notif", "Notifications"},
        {"ai", "Tamsel AI"},     {"settings", "Settings"}};
    return screens;
}

// Makes two passes over the list. The first matches an exact id or label, so "DISK" or "Disk
// Analyzer" wins outright. The second takes the first screen, in list order, whose label or id
// stands as whole words in the request, so "open the disk analyzer please" finds the Disk Analyzer
// screen. A request naming two screens gets whichever comes earlier in appScreens.
const AppScreen* findAppScreen(std::string_view request) {
    const std::string wanted = lowerAscii(request);
    for (const auto& s : appScreens())
        if (wanted == s.id || wanted == lowerAscii(s.label)) return &s;
    for (const auto& s : appScreens())
        if (containsWords(wanted, lowerAscii(s.label)) || containsWords(wanted, s.id)) return &s;
    return nullptr;
}

// Copies the security module's reply field by field, keeping its spoken text and whether the
// screen changed.
ToolResult securityScanResult(std::string_view statusText) {
    SecurityToolReply reply = securityScanToolResult(statusText);
    ToolResult r;
    r.ok = reply.ok;
    r.detail = std::move(reply.detail);
    r.say = std::move(reply.say);
    r.screenChanged = reply.screenChanged;
    return r;
}

// The vitals text becomes the detail unchanged, but only when it is non-empty and parses as JSON.
ToolResult hardwareMonitorResult(std::string_view vitalsText) {
    if (vitalsText.empty() || parseJson(vitalsText).is_discarded())
        return failedResult("couldn't read the hardware sensors right now");
    return succeeded(std::string(vitalsText));
}

// Fills each absent function on its own, so a test can install one reading and keep this machine's
// other one; the desktop port instead is replaced whole.
void fillMissing(AppToolPort& installed, const AppToolPort& platform) {
    if (!installed.securityStatus) installed.securityStatus = platform.securityStatus;
    if (!installed.vitals) installed.vitals = platform.vitals;
}

Seam<AppToolPort>& appToolSeam() {
    // The default port wraps securityStatus and getVitals in lambdas, so each tool run reads fresh
    // values.
    static Seam<AppToolPort> seam{AppToolPort{[] { return securityStatus(); }, [] { return getVitals(); }}};
    return seam;
}

namespace {

// A key as words: "always_allow_shell" is said "always allow shell".
std::string keyInWords(std::string key) {
    // Works on a by-value copy, so the caller's key is unchanged.
    std::replace(key.begin(), key.end(), '_', ' ');
    return key;
}

// A switch's value as the user says it; any other value as it is.
std::string valueInWords(const std::string& value) {
    // Both the "1"/"0" that argAsString makes of booleans and the literal words read as on and
    // off.
    if (value == "1" || value == "true") return "on";
    if (value == "0" || value == "false") return "off";
    return value;
}

// {"key":"sound_cues","value":true} gives "want me to set sound cues to on in Tamsel's settings?",
// because argAsString turns true into "1".
std::string changeInWords(const json& args, const char* where) {
    const std::string key = argAsString(args, "key");
    if (key.empty()) return std::string("want me to change that in ") + where + "?";
    return "want me to set " + keyInWords(key) + " to " + valueInWords(argAsString(args, "value")) + " in " + where + "?";
}

// The refusals of a screen or a key the tool does not know, as its handler words them.
std::string screenRefusal(const json& args) {
    // Returns an empty string for a screen findAppScreen resolves. Otherwise it lists every label,
    // as in "no such screen: foo (have: Dashboard, Cleanup, ...)".
    std::string request = argAsString(args, "screen");
    if (request.empty()) request = argAsString(args, "name");
    if (findAppScreen(request)) return {};
    std::string labels;
    for (const auto& s : appScreens()) labels += (labels.empty() ? "" : ", ") + std::string(s.label);
    return "no such screen: " + request + " (have: " + labels + ")";
}

// A missing or empty key is in neither list, so it is refused with only the prefix.
std::string keyRefusal(const json& args, const std::vector<std::string>& keys, const char* refusal) {
    const std::string key = argAsString(args, "key");
    return contains(keys, key) ? std::string() : refusal + key;
}

// An unresolved request still asks to open Tamsel; it is the refusal, not the question, that turns
// it down.
std::string screenQuestion(const json& args) {
    std::string request = argAsString(args, "screen");
    if (request.empty()) request = argAsString(args, "name");
    const AppScreen* screen = findAppScreen(request);
    return screen ? "want me to open Tamsel's " + std::string(screen->label) + " screen?" : "want me to open Tamsel?";
}

std::string stateQuestion(const json& args) {
    const std::optional<StatePart> part = statePartArg(args);
    if (!part) return kStateRefusal;
    switch (*part) {
        case StatePart::app: return "want me to look at what Tamsel is showing?";
        case StatePart::settings: return "want me to read Tamsel's settings?";
        case StatePart::automation: return "want me to read Tamsel's automation?";
        case StatePart::tweaks: return "want me to read Tamsel's tweaks?";
        case StatePart::all: break;
    }
    return "want me to look at what Tamsel is showing and read its settings, automation and tweaks?";
}

// The on/off word is checked before the id, so a bad word is refused even when no id is given;
// keyInWords turns underscores in the id into spaces.
std::string tweakQuestion(const json& args) {
    const std::string id = argAsString(args, "id");
    const std::optional<bool> wanted = switchArg(args);
    if (!wanted) return kSwitchRefusal;
    const bool on = *wanted;
    if (id.empty()) return "want me to change that tweak?";
    return "want me to turn " + std::string(on ? "on" : "off") + " Tamsel's " + keyInWords(id) + " tweak?";
}

}  // namespace

namespace ToolRegistry {

// The screen choices hold each id and its lower-cased label, the forms findAppScreen matches
// exactly. The second field is 0 for opening and reading, and 1 for the three tools that change
// something.
void registerAppTools() {
    std::vector<std::string> screens;
    for (const auto& s : appScreens()) {
        screens.emplace_back(s.id);
        screens.push_back(lowerAscii(s.label));
    }
    // screenRefusal serves as the tool's refusal and also as screenTool's failure text, so both
    // report the same thing.
    add({"tamsel.screen", 0, false, "", screenTool, {}, screenQuestion, screenRefusal, {{"screen", screens}}});
    add({"tamsel.state", 0, false, "", stateTool, {}, stateQuestion,
         [](const json& args) { return statePartArg(args) ? std::string() : std::string(kStateRefusal); },
         {argChoice("part", kStateParts)}});
    add({"tamsel.setting", 1, false, "", settingTool, {},
         [](const json& args) { return changeInWords(args, "Tamsel's settings"); },
         [](const json& args) { return keyRefusal(args, assistantSettingKeys(), "not a setting the assistant can change: "); },
         {{"key", assistantSettingKeys()}}});
    add({"tamsel.automation", 1, false, "", automationTool, {},
         [](const json& args) { return changeInWords(args, "Tamsel's automation"); },
         [](const json& args) { return keyRefusal(args, assistantAutomationKeys(), "not an automation setting: "); },
         {{"key", assistantAutomationKeys()}}});
    add({"tamsel.tweak", 1, false, "", tweakTool, {}, tweakQuestion,
         [](const json& args) { return switchArg(args) ? std::string() : std::string(kSwitchRefusal); },
         {argChoice("on", kSwitchWords)}});
}

void registerSecurityTools() {
    // No arguments are read; each run fetches the current port from the seam and reads the status
    // then.
    add({"security.scan", 0, false, "",
         [](const json&) { return securityScanResult(appToolSeam().get().securityStatus()); }, {},
         [](const json&) { return std::string("want me to check your PC's security?"); }});
}

void registerHardwareTools() {
    // As with security.scan, the port is fetched at run time, so a port installed later takes
    // effect on the next call.
    add({"hw.monitor", 0, false, "", [](const json&) { return hardwareMonitorResult(appToolSeam().get().vitals()); },
         {}, [](const json&) { return std::string("want me to read your PC's temperatures and load?"); }});
}

}  // namespace ToolRegistry

}  // namespace tamsel
