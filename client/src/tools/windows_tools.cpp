// The Windows tools' shared ground: the argument readers, the port, the rules
// other folders use, and the one registration of the 27 tools, whose handlers
// live in a file per family (windows_tools_<family>.cpp).
#include "tools/windows_tools.h"

#include "tools/windows_tool_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>

#include "base/case_fold.h"
#include "base/command_runner.h"
#include "base/log.h"
#include "base/text.h"
#include "base/user_folders.h"
#include "maintenance/delete_guard.h"
#include "maintenance/powershell.h"

namespace tamsel {

namespace windows_tool_rules {

// Text counts as readable only when makeValidUtf8 leaves it unchanged and it holds no control byte
// (below 0x20, or 0x7f), so a tab or newline is refused too; bytes of 0x80 and up pass.
bool readableText(std::string_view text) {
    if (makeValidUtf8(text) != text) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// A wrong type or unreadable text throws ArgError, which windowsTool turns into a failed result
// before the handler changes anything. The message names the key: {"path": 5} gives "path must be
// text".
std::string textArg(const json& args, const char* key, const std::string& def) {
    auto it = args.find(key);
    if (it == args.end()) return def;
    if (!it->is_string()) throw ArgError{std::string(key) + " must be text"};
    std::string value = it->get<std::string>();
    if (!readableText(value)) throw ArgError{std::string(key) + " isn't readable text"};
    return value;
}

// Whole numbers and fractions are both taken, so 70.9 becomes 70 and -2.5 becomes -2. A number
// written as text, such as "70", throws "percent must be a number".
std::int64_t intArg(const json& args, const char* key, std::int64_t def) {
    auto it = args.find(key);
    if (it == args.end()) return def;
    if (it->is_number_integer()) {
        // An unsigned value past INT64_MAX, such as 2^64-1, stops at INT64_MAX instead of wrapping
        // to a negative number.
        if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        // Both bounds sit inside the int64 range (about ±9.22e18), so the cast below only ever
        // gets a value it can hold. Anything beyond them is pinned to the end of the range.
        if (d >= 9.0e18) return INT64_MAX;
        if (d <= -9.0e18) return INT64_MIN;
        return static_cast<std::int64_t>(d);  // the fraction cut off
    }
    throw ArgError{std::string(key) + " must be a number"};
}

// Only a JSON true or false is taken; the string "true" or the number 1 throws "aggressive must be
// true or false".
bool boolArg(const json& args, const char* key, bool def) {
    auto it = args.find(key);
    if (it == args.end()) return def;
    if (!it->is_boolean()) throw ArgError{std::string(key) + " must be true or false"};
    return it->get<bool>();
}

// Caps the user's text at kEchoBytes (100) bytes before it is put back into an answer.
std::string echo(std::string_view text) { return cutUtf8(text, kEchoBytes); }

// say may stay empty; detail and say are moved in, not copied.
ToolResult okResult(std::string detail, std::string say) {
    ToolResult r;
    r.ok = true;
    r.detail = std::move(detail);
    r.say = std::move(say);
    return r;
}

}  // namespace windows_tool_rules

namespace {

using namespace windows_tool_rules;

// --- The installed ports -------------------------------------------------------

bool anyPart(const WindowsToolPort& p) {
    // std::tie holds references to every std::function in the port, so the check below sees the
    // installed values without copying them.
    const auto parts = std::tie(p.registry.read, p.registry.write, p.registry.remove, p.registry.valueNames, p.run,
                                p.powercfg, p.powercfgPresent, p.shell.broadcastSettingChange,
                                p.shell.restartExplorer, p.processes.list, p.processes.terminate, p.processes.closeWindows,
                                p.processes.waitForExit,
                                p.desktop.snap, p.desktop.sendDesktopKeys,
                                p.desktop.existingFile, p.desktop.setWallpaper, p.files.clearTemp,
                                p.files.recycleBinBytes, p.files.emptyRecycleBin, p.system.isElevated,
                                p.system.processorName, p.system.logicalProcessors, p.system.memory,
                                p.system.fixedDrives, p.system.uninstallSources, p.system.sleep);
    // Every part is a std::function: one added to the port and not named
    // above would make a port of only that part give way to this machine's.
    static_assert(sizeof(WindowsToolPort) == std::tuple_size_v<decltype(parts)> * sizeof(std::function<void()>),
                  "name every part of WindowsToolPort here");
    // The fold expression is true as soon as one part holds a callable; a port with every part
    // empty gives false.
    return std::apply([](const auto&... part) { return (static_cast<bool>(part) || ...); }, parts);
}

// --- Registration ---------------------------------------------------------------------------

using Handler = std::function<ToolResult(Call& call, const json& args)>;

// Every tool reads the ports once per call, refuses arguments it cannot read
// before anything changes, and announces settings once at its end.
std::function<ToolResult(const json&)> windowsTool(Handler handler) {
    // The handler is moved into the closure once, at registration, and is shared by every call of
    // that tool.
    return [handler = std::move(handler)](const json& args) -> ToolResult {
        // A non-object is refused here, before the ports are read, because every argument reader
        // below calls find on the object.
        if (!args.is_object()) return failedResult("the arguments must be an object");
        // The ports are held by value for the whole call, so Call's reference stays valid even if
        // the seam is replaced while the handler runs.
        const WindowsToolPort ports = windowsToolSeam().get();
        Call call{ports};
        ToolResult result;
        try {
            // An ArgError from any argument reader ends the call here, before finish(). A call
            // refused for its arguments therefore never broadcasts a setting change or restarts
            // Explorer.
            result = handler(call, args);
        } catch (const ArgError& e) {
            return failedResult(e.text);
        }
        // finish() runs whenever the handler returns, whether the result is ok or failed, so
        // settings a handler changed before failing are still announced.
        call.finish();
        return result;
    };
}

}  // namespace

// Splits the work area in halves by integer division. With left 0 and right 1921, halfWidth is
// 960: "left" gives 0 to 960, and "right" gives 960 to 1921.
ScreenRect snapRect(const ScreenRect& workArea, std::string_view position) {
    ScreenRect r = workArea;
    const int halfWidth = (workArea.right - workArea.left) / 2;
    const int halfHeight = (workArea.bottom - workArea.top) / 2;
    // Any other word ("center", "maximize", or one off the list) leaves r as the whole work area.
    if (position == "left") r.right = r.left + halfWidth;
    else if (position == "right") r.left = r.left + halfWidth;
    else if (position == "top") r.bottom = r.top + halfHeight;
    else if (position == "bottom") r.top = r.top + halfHeight;
    return r;
}

// The platform port replaces the installed one only when no part is installed. A port with even
// one part set is kept as it is, and its empty parts stay empty.
void fillMissing(WindowsToolPort& installed, const WindowsToolPort& platform) {
    if (!anyPart(installed)) installed = platform;
}

// A function-local static, built from systemWindowsToolPort on the first call and returned by
// reference afterwards.
Seam<WindowsToolPort>& windowsToolSeam() {
    static Seam<WindowsToolPort> seam{systemWindowsToolPort()};
    return seam;
}

// Takes 1 to 100 bytes, not characters. The text may not start with '-' and must be readable.
// "7-Zip" passes, while "-rf", "a/b" and "x;y" are refused.
bool isUsableName(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > 100 || utf8.front() == '-' || !readableText(utf8)) return false;
    return std::all_of(utf8.begin(), utf8.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        // Any byte of 0x80 or above passes, so a name in another script passes whole. readableText
        // has already required valid UTF-8, so these bytes form whole characters.
        if (u >= 0x80) return true;  // a letter of another script (the text is valid UTF-8)
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
        return std::string_view(" ._+-()&").find(c) != std::string_view::npos;
    });
}

// Only a single letter followed by a colon passes: "C:" and "d:" pass, but "C:\" and "CD:" are
// refused.
bool isUsableDrive(std::string_view text) {
    return text.size() == 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':';
}

// Lowercases through wide text so letters beyond ASCII fold too. It then drops everything up to
// the last slash or backslash and removes a trailing ".exe": "C:\Apps\Notepad.EXE" becomes
// "notepad".
std::string processStem(std::string_view name) {
    std::string lower = wideTextToUtf8(lowerName(utf8ToWideText(name)));
    std::size_t slash = lower.find_last_of("\\/");
    if (slash != std::string::npos) lower.erase(0, slash + 1);
    // The size check keeps a bare ".exe" as ".exe" instead of emptying it.
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) lower.resize(lower.size() - 4);
    return lower;
}

// The clean phrase is tested first, so output that holds both phrases counts as clean. Output with
// neither phrase, including output in another language, is unknown, because both matches are
// case-sensitive.
SfcFinding sfcFinding(std::string_view utf8Output) {
    if (utf8Output.find("did not find any integrity violations") != std::string_view::npos) return SfcFinding::clean;
    if (utf8Output.find("successfully repaired") != std::string_view::npos) return SfcFinding::repaired;
    return SfcFinding::unknown;
}

namespace {
// The byte-to-text function handed to CommandOutputDecoder in programOutputText.
std::string validBytes(std::string_view bytes) { return makeValidUtf8(bytes); }
}  // namespace

// The decoder's finish() text is appended after decode's, so the result holds both parts in that
// order.
std::string programOutputText(std::string_view bytes) {
    CommandOutputDecoder decoder(validBytes);
    std::string text = decoder.decode(bytes);
    return text + decoder.finish();
}

namespace {

using Question = std::function<std::string(const json&)>;

// The names follow windowsTweakTable's order. They are the choices offered for "name" by both
// win.tweak and win.revert.
std::vector<std::string> tweakNames() {
    std::vector<std::string> names;
    for (const auto& row : windowsTweakTable()) names.emplace_back(row.name);
    return names;
}

// An id as words: "animations_off" is said "animations off".
std::string idInWords(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// A missing or empty value gives none; otherwise the value follows what. For win.killProcess, what
// is "", so {"name": "notepad"} gives "want me to end notepad?", and a missing name gives "want me
// to end that program?".
std::string named(const json& args, const char* key, const std::string& what, const std::string& none) {
    const std::string value = argString(args, key, "");
    return value.empty() ? none : what + value;
}

// Each tool's question, read from the arguments its handler reads, with the
// handler's defaults. Emptying the Recycle Bin, installing and uninstalling
// are worded by the executor itself.
Question windowsToolQuestion(std::string_view tool) {
    // Built once; a tool is found by exact name in a linear scan.
    static const std::pair<std::string_view, Question> questions[] = {
        {"win.tweak",
         [](const json& a) {
             const std::string name = argString(a, "name", "");
             return name.empty() ? "want me to apply that tweak?" : "want me to apply the " + idInWords(name) + " tweak?";
         }},
        {"win.revert",
         [](const json& a) {
             const std::string name = argString(a, "name", "");
             return name.empty() ? "want me to undo that tweak?" : "want me to undo the " + idInWords(name) + " tweak?";
         }},
        {"win.listTweaks", [](const json&) { return std::string("want me to list the tweaks I can make?"); }},
        {"win.boostPerformance",
         [](const json& a) {
             return std::string(argBool(a, "aggressive", false) ? "want me to boost performance as far as it goes?"
                                                                 : "want me to boost performance?");
         }},
        {"win.powerPlan",
         [](const json& a) {
             const std::optional<PowerPlan> plan = powerPlanArg(a);
             // A word off the plan table makes the question the refusal itself, the same text the
             // handler fails with.
             return plan ? "want me to switch to " + powerPlanInWords(*plan) + "?" : std::string(kPowerPlanRefusal);
         }},
        {"win.turbo",
         [](const json& a) {
             const std::optional<bool> on = turboArg(a);
             if (!on) return std::string(kTurboRefusal);
             return std::string(*on ? "want me to turn turbo mode on? Your PC will run at full power."
                                    : "want me to turn turbo mode off and go back to a balanced power plan?");
         }},
        {"win.theme",
         [](const json& a) {
             const std::optional<bool> dark = darkModeArg(a);
             if (!dark) return std::string(kThemeRefusal);
             return std::string(*dark ? "want me to switch Windows to dark mode?" : "want me to switch Windows to light mode?");
         }},
        {"win.wallpaper",
         [](const json& a) {
             const std::string path = argString(a, "path", "");
             return path.empty() ? "want me to change your wallpaper?"
                                 : "want me to make " + pathInWords(path) + " your wallpaper?";
         }},
        {"win.brightness",
         [](const json& a) {
             // Clamped to 0..100 with the default 70, so {"percent": 150} asks about 100 percent.
             return "want me to set the screen brightness to " + std::to_string(std::clamp<std::int64_t>(jsonInt(a, "percent", 70), 0, 100)) + " percent?";
         }},
        {"win.snapWindow",
         [](const json& a) {
             const std::optional<SnapPosition> position = snapPositionArg(a);
             if (!position) return std::string(kSnapRefusal);
             // Maximize, minimize and center have their own wording. The other positions fall
             // through to snapWord, so left asks "snap the window to the left?".
             switch (*position) {
                 case SnapPosition::maximize: return std::string("want me to maximize the window?");
                 case SnapPosition::minimize: return std::string("want me to minimize the window?");
                 case SnapPosition::center: return std::string("want me to make the window fill the screen?");
                 default: break;
             }
             return "want me to snap the window to the " + std::string(snapWord(*position)) + "?";
         }},
        {"win.virtualDesktop",
         [](const json& a) {
             const std::optional<DesktopMove> move = desktopMoveArg(a);
             if (!move) return std::string(kDesktopMoveRefusal);
             if (*move == DesktopMove::create) return std::string("want me to open a new virtual desktop?");
             if (*move == DesktopMove::previous) return std::string("want me to switch to the previous virtual desktop?");
             return std::string("want me to switch to the next virtual desktop?");
         }},
        {"win.flushDns", [](const json&) { return std::string("want me to clear the DNS cache?"); }},
        {"win.tempClear", [](const json&) { return std::string("want me to clear out your temporary files?"); }},
        {"win.diskCleanup", [](const json&) { return std::string("want me to run Disk Cleanup?"); }},
        {"win.trim",
         [](const json& a) { return "want me to optimize the " + argString(a, "drive", "C:") + " drive?"; }},
        {"win.systemScan",
         [](const json& a) {
             const std::optional<ScanKind> kind = scanKindArg(a);
             if (!kind) return std::string(kScanRefusal);
             return std::string(*kind == ScanKind::dism
                                    ? "want me to check and repair the Windows image? It can take a while."
                                    : "want me to scan your system files for damage? It can take a while.");
         }},
        {"win.restartExplorer",
         [](const json&) {
             return std::string("want me to restart Windows Explorer? The taskbar will go away for a moment.");
         }},
        {"win.service",
         [](const json& a) {
             const std::optional<ServiceAction> action = serviceActionArg(a);
             if (!action) return std::string(kServiceActionRefusal);
             const ServiceRow* row = serviceArg(a);
             if (!row) return serviceNameRefusal();
             // Stop is the fall-through: any action that is neither start nor restart reads
             // "stop".
             const char* verb = *action == ServiceAction::start ? "start" : *action == ServiceAction::restart ? "restart" : "stop";
             return "want me to " + std::string(verb) + " " + row->description + "?";
         }},
        {"win.killProcess",
         [](const json& a) { return "want me to end " + named(a, "name", "", "that program") + "?"; }},
        {"win.systemInfo", [](const json&) { return std::string("want me to look up your PC's details?"); }},
        {"win.diskSpace", [](const json&) { return std::string("want me to check how much space your drives have?"); }},
        {"win.topProcesses",
         [](const json& a) {
             // Clamped to 1..15 with the default 5, so {"count": 0} asks about 1 program.
             return "want me to list the " + std::to_string(std::clamp<std::int64_t>(jsonInt(a, "count", 5), 1, 15)) +
                    " programs using the most right now?";
         }},
        {"win.startupList", [](const json&) { return std::string("want me to list what starts with Windows?"); }},
        {"win.bloatAudit", [](const json&) { return std::string("want me to look for apps you may not need?"); }},
    };
    for (const auto& [name, question] : questions)
        if (name == tool) return question;
    // win.emptyRecycleBin, win.install and win.uninstall have no row and get an empty Question.
    return {};
}

// Every tool is wrapped by windowsTool, and its question comes from windowsToolQuestion by the
// same name. refuses and choices are left empty unless given.
void reg(const char* name, std::int32_t risk, Handler handler, Question refuses = {},
         std::vector<ArgChoice> choices = {}) {
    ToolSpec spec{name, risk, false, "", windowsTool(std::move(handler))};
    spec.question = windowsToolQuestion(name);
    spec.refuses = std::move(refuses);
    spec.choices = std::move(choices);
    ToolRegistry::add(std::move(spec));
}

// The refusal of a value off its table; arguments of the wrong type are left
// to the handler, which names the argument.
Question refusing(std::vector<std::string> keys, Question refusal) {
    // Returns "" (no refusal) when the arguments are not an object, or when a listed key holds a
    // non-string or unreadable text. That way {"plan": 3} reaches the handler, which fails with
    // "plan must be text" instead of listing the plans.
    return [keys = std::move(keys), refusal = std::move(refusal)](const json& a) -> std::string {
        if (!a.is_object()) return {};
        for (const std::string& key : keys)
            if (auto it = a.find(key); it != a.end() && (!it->is_string() || !readableText(it->get<std::string>())))
                return {};
        return refusal(a);
    };
}

// A tool of one argument of a fixed set of values: the argument read once,
// for the handler and the refusal alike; a word off its table is refused
// with what the tool can do.
template <class Value>
void regChoice(const char* name, std::int32_t risk, const char* def, std::optional<Value> (*read)(const json&),
               const char* refusal, ArgChoice choice, ToolResult (*act)(Call&, Value)) {
    // The key is copied into a std::string so both lambdas below own it by value after choice has
    // been handed to reg.
    const std::string key = choice.key;
    reg(
        name, risk,
        [=](Call& c, const json& a) {
            // The result is discarded; the call exists so that a wrong type throws an ArgError
            // naming the key before read runs.
            textArg(a, key.c_str(), def);
            const std::optional<Value> value = read(a);
            // The refusal text is passed as both of failedResult's arguments, so it matches what
            // the refuses question says for the same arguments.
            return value ? act(c, *value) : failedResult(refusal, refusal);
        },
        refusing({key}, [=](const json& a) { return read(a) ? std::string() : std::string(refusal); }),
        {choice});
}

}  // namespace

namespace ToolRegistry {

void registerWindowsTools() {
    // A missing name reaches applyTweak as "", and the tweak names fill the name choices.
    reg("win.tweak", 1, [](Call& c, const json& a) { return applyTweak(c, textArg(a, "name", "")); },
        refusing({"name"}, [](const json& a) { return tweakRefusal(argString(a, "name", "")); }),
        {{"name", tweakNames()}});
    reg("win.revert", 0, [](Call& c, const json& a) { return revertTweak(c, textArg(a, "name", "")); },
        refusing({"name"}, [](const json& a) { return revertRefusal(argString(a, "name", "")); }),
        {{"name", tweakNames()}});
    reg("win.listTweaks", 0, [](Call&, const json&) { return listTweaks(); });
    // Only a JSON boolean is taken for aggressive; a missing one means the ordinary boost.
    reg("win.boostPerformance", 1, [](Call& c, const json& a) { return boost(c, boolArg(a, "aggressive", false)); });
    regChoice("win.powerPlan", 1, "balanced", powerPlanArg, kPowerPlanRefusal, powerPlanChoice(), setPowerPlan);
    regChoice("win.turbo", 1, "on", turboArg, kTurboRefusal, turboChoice(), turbo);
    regChoice("win.theme", 0, "dark", darkModeArg, kThemeRefusal, themeChoice(), theme);
    reg("win.wallpaper", 0, [](Call& c, const json& a) { return wallpaper(c, textArg(a, "path", "")); });
    reg("win.brightness", 0, [](Call& c, const json& a) { return brightness(c, intArg(a, "percent", 70)); });
    regChoice("win.snapWindow", 0, "left", snapPositionArg, kSnapRefusal, snapPositionChoice(), snapWindow);
    regChoice("win.virtualDesktop", 0, "next", desktopMoveArg, kDesktopMoveRefusal, desktopMoveChoice(), virtualDesktop);
    reg("win.flushDns", 1, [](Call& c, const json&) { return flushDns(c); });
    reg("win.tempClear", 1, [](Call& c, const json&) { return tempClear(c); });
    reg("win.emptyRecycleBin", 2, [](Call& c, const json&) { return emptyBin(c); });
    reg("win.diskCleanup", 1, [](Call& c, const json&) { return diskCleanup(c); });
    reg("win.trim", 1, [](Call& c, const json& a) { return trim(c, textArg(a, "drive", "C:")); });
    regChoice("win.systemScan", 1, "sfc", scanKindArg, kScanRefusal, scanKindChoice(), systemScan);
    reg("win.restartExplorer", 1, [](Call& c, const json&) { return restartExplorerTool(c); });
    // The action is checked before the name, so a bad action with a bad name gets the action's
    // refusal. When both are valid it returns "", meaning no refusal.
    const auto serviceRefusal = [](const json& a) -> std::string {
        if (!serviceActionArg(a)) return kServiceActionRefusal;
        if (!serviceArg(a)) return serviceNameRefusal();
        return {};
    };
    reg("win.service", 1,
        [serviceRefusal](Call& c, const json& a) {
            // Both arguments are type-checked before either is looked up, so a wrong type throws
            // an ArgError naming the argument. The default "stop" matches serviceActionArg's
            // default.
            textArg(a, "name", "");
            textArg(a, "action", "stop");
            const std::optional<ServiceAction> action = serviceActionArg(a);
            const ServiceRow* row = serviceArg(a);
            // Either argument off its table fails with the same text serviceRefusal gives the
            // question, so the question and the failure agree.
            if (!action || !row) {
                const std::string refused = serviceRefusal(a);
                return failedResult(refused, refused);
            }
            return service(c, *row, *action);
        },
        refusing({"name", "action"}, serviceRefusal), {{"name", serviceKeywords()}, serviceActionChoice()});
    reg("win.install", 1, [](Call& c, const json& a) { return install(c, textArg(a, "name", "")); });
    reg("win.uninstall", 2, [](Call& c, const json& a) { return uninstall(c, textArg(a, "name", "")); });
    reg("win.killProcess", 0, [](Call& c, const json& a) { return killProcess(c, textArg(a, "name", "")); });
    reg("win.systemInfo", 0, [](Call& c, const json&) { return systemInfo(c); });
    reg("win.diskSpace", 0, [](Call& c, const json&) { return diskSpace(c); });
    // The count is passed as read, without the 1..15 clamp the question applies to its wording.
    reg("win.topProcesses", 0, [](Call& c, const json& a) { return topProcesses(c, intArg(a, "count", 5)); });
    reg("win.startupList", 0, [](Call& c, const json&) { return startupList(c); });
    reg("win.bloatAudit", 0, [](Call& c, const json&) { return bloatAudit(c); });
}

}  // namespace ToolRegistry

}  // namespace tamsel
