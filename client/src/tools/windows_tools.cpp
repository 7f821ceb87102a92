#include "tools/windows_tools.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>

#include "base/case_fold.h"
#include "base/command_runner.h"
#include "base/log.h"
#include "base/text.h"
#include "maintenance/delete_guard.h"
#include "maintenance/powershell.h"

namespace tamsel {
namespace {

using nlohmann::json;

constexpr const char* kExplorerAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr const char* kContentDelivery = "Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";
constexpr const char* kSystemProfile = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

constexpr RegRoot HKCU = RegRoot::currentUser;
constexpr RegRoot HKLM = RegRoot::localMachine;

const std::vector<TweakTableRow> kTweaks = {
    {"visual_effects_performance", HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VisualEffects",
     "VisualFXSetting", 2, 0, true, false, "visual effects set to best performance"},
    {"animations_off", HKCU, "Control Panel\\Desktop\\WindowMetrics", "MinAnimate", 0, 1, true, false,
     "window animations off"},
    {"transparency_off", HKCU, kThemeKey, "EnableTransparency", 0, 1, false, false, "transparency effects off"},
    {"startup_delay_off", HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Serialize",
     "StartupDelayInMSec", 0, 1, false, true, "the startup delay removed"},
    {"background_apps_off", HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\BackgroundAccessApplications",
     "GlobalUserDisabled", 1, 0, false, false, "background apps switched off"},
    {"game_mode_on", HKCU, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled", 1, 0, false, false, "game mode on"},
    {"gpu_scheduling_on", HKLM, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers", "HwSchMode", 2, 1, false, true,
     "hardware GPU scheduling on (needs a reboot)"},
    {"storage_sense_on", HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\StorageSense\\Parameters\\StoragePolicy",
     "01", 1, 0, false, false, "storage sense on, so junk clears itself"},
    {"search_indexing_light", HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\SearchSettings",
     "IsAADCloudSearchEnabled", 0, 1, false, false, "cloud search trimmed"},
    {"power_throttling_off", HKLM, "SYSTEM\\CurrentControlSet\\Control\\Power\\PowerThrottling", "PowerThrottlingOff",
     1, 0, false, false, "CPU power throttling off (full clocks under load)"},
    {"foreground_boost", HKLM, "SYSTEM\\CurrentControlSet\\Control\\PriorityControl", "Win32PrioritySeparation", 0x26,
     2, false, false, "foreground apps get priority"},
    {"system_responsiveness_max", HKLM, kSystemProfile, "SystemResponsiveness", 0, 20, false, false,
     "less CPU reserved for background = snappier foreground"},
    {"network_throttling_off", HKLM, kSystemProfile, "NetworkThrottlingIndex", 0xFFFFFFFFu, 10, false, false,
     "network throttling off (lower latency)"},
    {"game_dvr_off", HKCU, "System\\GameConfigStore", "GameDVR_Enabled", 0, 1, false, false,
     "Game DVR / background recording off"},
    {"dark_mode", HKCU, kThemeKey, "AppsUseLightTheme", 0, 1, false, false, "dark mode on"},
    {"light_mode", HKCU, kThemeKey, "AppsUseLightTheme", 1, 0, false, false, "light mode on"},
    {"taskbar_left", HKCU, kExplorerAdvanced, "TaskbarAl", 0, 1, true, false, "taskbar moved to the left"},
    {"taskbar_center", HKCU, kExplorerAdvanced, "TaskbarAl", 1, 0, true, false, "taskbar centered"},
    {"taskbar_small", HKCU, kExplorerAdvanced, "TaskbarSi", 0, 1, true, false, "taskbar set to small"},
    {"show_file_extensions", HKCU, kExplorerAdvanced, "HideFileExt", 0, 1, true, false, "file extensions showing"},
    {"show_hidden_files", HKCU, kExplorerAdvanced, "Hidden", 1, 2, true, false, "hidden files showing"},
    {"open_explorer_to_this_pc", HKCU, kExplorerAdvanced, "LaunchTo", 1, 2, true, false,
     "explorer opens to This PC now"},
    {"widgets_off", HKCU, kExplorerAdvanced, "TaskbarDa", 0, 1, true, false, "widgets hidden from the taskbar"},
    {"search_box_off", HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Search", "SearchboxTaskbarMode", 0, 1, true,
     false, "search box hidden"},
    {"ads_in_start_off", HKCU, kContentDelivery, "SubscribedContent-338388Enabled", 0, 1, true, false,
     "suggested apps in Start off"},
    {"tips_off", HKCU, kContentDelivery, "SubscribedContent-338389Enabled", 0, 1, false, false, "windows tips off"},
    {"advertising_id_off", HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo", "Enabled", 0, 1,
     false, false, "the advertising id switched off"},
};

constexpr std::array<const char*, 5> kTurboTweaks = {"power_throttling_off", "foreground_boost",
                                                     "system_responsiveness_max", "network_throttling_off",
                                                     "game_dvr_off"};
constexpr std::array<const char*, 10> kBoostTweaks = {
    "visual_effects_performance", "transparency_off", "startup_delay_off", "storage_sense_on", "game_mode_on",
    "animations_off", "background_apps_off", "ads_in_start_off", "tips_off", "widgets_off"};
constexpr std::size_t kPlainBoostCount = 5;

constexpr const char* kHighPerformanceGuid = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
constexpr const char* kPowerSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";
constexpr std::uint32_t kPowercfgPlanMs = 15000;

struct ServiceRow {
    const char* keyword;
    const char* service;
    const char* description;
};
constexpr std::array<ServiceRow, 8> kServices = {{
    {"print spooler", "Spooler", "the print spooler"},
    {"windows search", "WSearch", "windows search indexing"},
    {"superfetch", "SysMain", "SysMain (superfetch)"},
    {"xbox", "XblGameSave", "the xbox save service"},
    {"fax", "Fax", "the fax service"},
    {"remote registry", "RemoteRegistry", "remote registry"},
    {"bluetooth", "bthserv", "the bluetooth service"},
    {"windows update", "wuauserv", "windows update"},
}};

constexpr std::array<const char*, 13> kProtectedProcesses = {
    "csrss.exe", "wininit.exe",     "winlogon.exe", "services.exe", "lsass.exe",  "smss.exe",          "svchost.exe",
    "system",    "registry",        "fontdrvhost.exe", "dwm.exe",   "tamsel.exe", "tamselassistant.exe"};

constexpr std::array<const char*, 14> kSuiteKeywords = {
    "avast",      "avg",         "norton",         "mcafee",         "kaspersky", "bitdefender", "avira",
    "malwarebytes", "ccleaner",  "driver booster", "iobit",          "advanced systemcare", "reimage", "pc cleaner"};

// Longest piece of a user's own text that goes back into an answer.
constexpr std::size_t kEchoBytes = 100;
constexpr const char* kNotAName = "that isn't a name I can use";

// --- The installed ports -------------------------------------------------------

bool anyPart(const WindowsToolPort& p) {
    const auto parts = std::tie(p.registry.read, p.registry.write, p.registry.remove, p.registry.valueNames, p.run,
                                p.powercfg, p.shell.broadcastSettingChange, p.shell.restartExplorer, p.processes.list,
                                p.processes.terminate, p.desktop.snap, p.desktop.sendDesktopKeys,
                                p.desktop.existingFile, p.desktop.setWallpaper, p.files.clearTemp,
                                p.files.recycleBinBytes, p.files.emptyRecycleBin, p.system.isElevated,
                                p.system.processorName, p.system.logicalProcessors, p.system.memory,
                                p.system.fixedDrives, p.system.uninstallSources, p.system.sleep);
    // Every part is a std::function: one added to the port and not named
    // above would make a port of only that part give way to this machine's.
    static_assert(sizeof(WindowsToolPort) == std::tuple_size_v<decltype(parts)> * sizeof(std::function<void()>),
                  "name every part of WindowsToolPort here");
    return std::apply([](const auto&... part) { return (static_cast<bool>(part) || ...); }, parts);
}

// --- Arguments ------------------------------------------------------------------

// A named argument's problem, for the answer ("percent must be a number").
struct ArgError {
    std::string text;
};

bool readableText(std::string_view text) {
    if (makeValidUtf8(text) != text) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// A string argument: the default when it is missing; an error when it is
// present as anything but readable text.
std::string textArg(const json& args, const char* key, const std::string& def) {
    auto it = args.find(key);
    if (it == args.end()) return def;
    if (!it->is_string()) throw ArgError{std::string(key) + " must be text"};
    std::string value = it->get<std::string>();
    if (!readableText(value)) throw ArgError{std::string(key) + " isn't readable text"};
    return value;
}

std::int64_t intArg(const json& args, const char* key, std::int64_t def) {
    auto it = args.find(key);
    if (it == args.end()) return def;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
        return it->get<std::int64_t>();
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        if (d >= 9.0e18) return INT64_MAX;
        if (d <= -9.0e18) return INT64_MIN;
        return static_cast<std::int64_t>(d);  // the fraction cut off
    }
    throw ArgError{std::string(key) + " must be a number"};
}

bool boolArg(const json& args, const char* key, bool def) {
    auto it = args.find(key);
    if (it == args.end()) return def;
    if (!it->is_boolean()) throw ArgError{std::string(key) + " must be true or false"};
    return it->get<bool>();
}

std::string echo(std::string_view text) { return cutUtf8(text, kEchoBytes); }

ToolResult okResult(std::string detail, std::string say = {}) {
    ToolResult r;
    r.ok = true;
    r.detail = std::move(detail);
    r.say = std::move(say);
    return r;
}

// --- What one tool call leaves to do at its end -------------------------------------

// Settings are announced and Explorer restarted once per tool call, however
// many rows the call changed.
struct Call {
    const WindowsToolPort& ports;
    bool broadcast = false;
    bool restartExplorer = false;

    bool elevated() const { return ports.system.isElevated && ports.system.isElevated(); }
    ProgramResult run(ProgramCall c) const {
        if (!ports.run) return {};
        return ports.run(c);
    }
    void finish() {
        if (broadcast && ports.shell.broadcastSettingChange) ports.shell.broadcastSettingChange("Environment");
        if (restartExplorer && ports.shell.restartExplorer) ports.shell.restartExplorer();
    }
};

// --- Tweaks -------------------------------------------------------------------------

std::string tweakList() {
    std::string names;
    for (const auto& row : kTweaks) names += std::string(row.name) + ", ";
    return names;
}

// Backs up what the row's value is now. A value that is not a plain DWORD
// (another type, another size, or the missing mark itself) is kept whole as
// "<row>.orig" too, so a revert puts back exactly what was there.
void writeBackup(const RegistryPort& registry, const std::string& name, const std::optional<RegistryValue>& now) {
    const std::string orig = name + ".orig";
    std::optional<std::uint32_t> dword =
        (now && now->type == kRegTypeDword) ? asDword(now) : std::optional<std::uint32_t>();
    if (now && (!dword || *dword == kMissingBackup)) {
        RegistryValue typed;
        typed.type = kRegTypeBinary;
        for (int i = 0; i < 4; ++i) typed.bytes.push_back(static_cast<char>((now->type >> (8 * i)) & 0xFF));
        typed.bytes += now->bytes;
        writeRegistryValue(registry, HKCU, kTweakBackupKey, orig, typed);
    } else {
        deleteRegistryValue(registry, HKCU, kTweakBackupKey, orig);
    }
    writeRegistryValue(registry, HKCU, kTweakBackupKey, name, dwordValue(dword && now ? *dword : kMissingBackup));
}

ToolResult applyTweak(Call& call, const std::string& requested) {
    const std::string name = lowerAscii(requested);
    const TweakTableRow* row = findWindowsTweak(name);
    if (!row) return failedResult("no tweak called \"" + echo(name) + "\". available: " + tweakList());
    if (row->root == HKLM && !call.elevated())
        return failedResult("that one needs admin rights - Tamsel would have to be restarted as administrator first");
    const RegistryPort& registry = call.ports.registry;
    if (!registry.read) return failedResult("couldn't open that setting");
    std::optional<RegistryValue> now = registry.read(row->root, row->subKey, row->valueName);
    // Applied already: the backup of the first apply is what a revert must
    // put back, not the value this row wrote.
    const bool alreadyOn = now && now->type == kRegTypeDword && asDword(now) == row->onValue;
    const bool haveBackup = asDword(registry.read(HKCU, kTweakBackupKey, row->name)).has_value();
    if (!(alreadyOn && haveBackup)) writeBackup(registry, row->name, now);
    RegWrite w = writeRegistryValue(registry, row->root, row->subKey, row->valueName, dwordValue(row->onValue));
    if (w == RegWrite::openFailed) return failedResult("couldn't open that setting");
    if (w != RegWrite::done) return failedResult("windows refused that change");
    call.broadcast = true;
    call.restartExplorer = call.restartExplorer || row->restartExplorer;
    std::string message = row->message;
    if (row->needsRestart) message += " - it takes effect after a restart";
    return okResult(message, message);
}

ToolResult revertTweak(Call& call, const std::string& requested) {
    const std::string name = lowerAscii(requested);
    const TweakTableRow* row = findWindowsTweak(name);
    if (!row) return failedResult("don't know that tweak");
    const RegistryPort& registry = call.ports.registry;
    if (!registry.read) return failedResult("couldn't open that setting");
    RegWrite w;
    std::optional<RegistryValue> typed = registry.read(HKCU, kTweakBackupKey, std::string(row->name) + ".orig");
    if (typed && typed->type == kRegTypeBinary && typed->bytes.size() >= 4) {
        RegistryValue was;
        was.type = 0;
        for (int i = 0; i < 4; ++i) was.type |= static_cast<std::uint32_t>(static_cast<unsigned char>(typed->bytes[i])) << (8 * i);
        was.bytes = typed->bytes.substr(4);
        w = writeRegistryValue(registry, row->root, row->subKey, row->valueName, was);
    } else {
        std::optional<std::uint32_t> backup = asDword(registry.read(HKCU, kTweakBackupKey, row->name));
        if (backup && *backup == kMissingBackup)
            w = deleteRegistryValue(registry, row->root, row->subKey, row->valueName);
        else
            w = writeRegistryValue(registry, row->root, row->subKey, row->valueName,
                                   dwordValue(backup ? *backup : row->defaultValue));
    }
    if (w == RegWrite::openFailed) return failedResult("couldn't open that setting");
    if (w != RegWrite::done) return failedResult("couldn't put it back");
    call.broadcast = true;
    call.restartExplorer = call.restartExplorer || row->restartExplorer;
    return okResult("put " + std::string(row->name) + " back the way it was");
}

// --- Power --------------------------------------------------------------------------

bool activeSchemeIs(const PowercfgRunner& powercfg, const char* guid) {
    std::string out;
    if (!powercfg("/getactivescheme", kPowercfgWaitMs, &out)) return false;
    return lowerAscii(out).find(guid) != std::string::npos;
}

ToolResult setPowerPlan(Call& call, const std::string& requested) {
    const std::string plan = lowerAscii(requested);
    const PowercfgRunner& powercfg = call.ports.powercfg;
    if (!powercfg) return failedResult("couldn't start powercfg");
    const char* guid = kBalancedPlanGuid;
    bool started;
    if (plan == "ultimate") {
        // The program's one copy of Ultimate Performance: powercfg refuses a
        // second copy to the same GUID, so calling again adds nothing.
        guid = kOwnUltimatePlanGuid;
        started = enableUltimatePlan(powercfg, kPowercfgPlanMs);
    } else {
        if (plan == "high" || plan == "performance") guid = kHighPerformanceGuid;
        if (plan == "saver" || plan == "battery") guid = kPowerSaverGuid;
        started = powercfg(std::string("/setactive ") + guid, kPowercfgPlanMs, nullptr);
    }
    if (!started) return failedResult("couldn't start powercfg");
    if (!activeSchemeIs(powercfg, guid)) return failedResult("couldn't switch the power plan");
    std::string text = "power plan set to " + echo(plan);
    return okResult(text, text);
}

ToolResult turbo(Call& call, const std::string& requested) {
    const std::string state = lowerAscii(requested);
    if (state == "off") {
        setPowerPlan(call, "balanced");
        for (const char* t : kTurboTweaks) revertTweak(call, t);
        return okResult("turbo off - back to balanced", "turbo off - back to a balanced power plan");
    }
    ToolResult plan = setPowerPlan(call, "ultimate");
    for (const char* t : kTurboTweaks) applyTweak(call, t);
    if (!plan.ok)
        return okResult("turbo on - performance settings applied, but the Ultimate Performance plan didn't switch on (" +
                            plan.detail + ")",
                        "turbo mode on - your PC will run at full tilt");
    // The processor values go to the program's own Ultimate copy by its GUID,
    // never to whatever plan is current: that is the user's own plan, and
    // turning turbo off would never put it back.
    const PowercfgRunner& powercfg = call.ports.powercfg;
    for (const char* sw : {"-setacvalueindex", "-setdcvalueindex"})
        for (const char* setting : {"PROCTHROTTLEMIN 100", "PERFBOOSTMODE 2", "CPMINCORES 100"})
            powercfg(std::string(sw) + " " + kOwnUltimatePlanGuid + " SUB_PROCESSOR " + setting, kPowercfgWaitMs,
                     nullptr);
    // Values changed on the active scheme take effect when it is set again.
    powercfg(std::string("/setactive ") + kOwnUltimatePlanGuid, kPowercfgWaitMs, nullptr);
    return okResult("turbo on - Ultimate Performance, aggressive boost, no parking",
                    "turbo mode on - your PC will run at full tilt");
}

ToolResult boost(Call& call, bool aggressive) {
    int applied = 0;
    const std::size_t rows = aggressive ? kBoostTweaks.size() : kPlainBoostCount;
    for (std::size_t i = 0; i < rows; ++i)
        if (applyTweak(call, kBoostTweaks[i]).ok) ++applied;
    setPowerPlan(call, "high");
    call.broadcast = true;
    call.restartExplorer = true;
    char text[160];
    std::snprintf(text, sizeof(text),
                  "applied %d performance settings and switched to the high performance power plan", applied);
    return okResult(text, "done - trimmed the visual effects, put you on high performance, and turned off the startup delay");
}

// --- Desktop ------------------------------------------------------------------------

ToolResult theme(Call& call, const std::string& requested) {
    const bool dark = lowerAscii(requested) == "dark";
    const RegistryPort& registry = call.ports.registry;
    if (!registry.read) return failedResult("couldn't reach the theme setting");
    // The journal undoes a theme with reverts of dark_mode and then
    // light_mode, so both hold the value from just before this call: the
    // undo ends on the old theme, whichever it was.
    std::optional<RegistryValue> now = registry.read(HKCU, kThemeKey, "AppsUseLightTheme");
    writeBackup(registry, "dark_mode", now);
    writeBackup(registry, "light_mode", now);
    const RegistryValue value = dwordValue(dark ? 0 : 1);
    RegWrite w = writeRegistryValue(registry, HKCU, kThemeKey, "AppsUseLightTheme", value);
    if (w == RegWrite::openFailed) return failedResult("couldn't reach the theme setting");
    if (w != RegWrite::done) return failedResult("windows refused that change");
    writeRegistryValue(registry, HKCU, kThemeKey, "SystemUsesLightTheme", value);
    if (call.ports.shell.broadcastSettingChange) call.ports.shell.broadcastSettingChange("ImmersiveColorSet");
    std::string text = dark ? "switched to dark mode" : "switched to light mode";
    return okResult(text, text);
}

ToolResult wallpaper(Call& call, const std::string& path) {
    if (path.empty()) return failedResult("no image path");
    // Checked once in its raw form, then made canonical once: the canonical
    // file is what Windows is given.
    if (rawPathRefusal(utf8ToWideText(path)) != PathRefusal::none) return failedResult("that isn't a path I can use");
    const DesktopLookPort& desktop = call.ports.desktop;
    std::optional<std::string> file = desktop.existingFile ? desktop.existingFile(path) : std::nullopt;
    if (!file) return failedResult("can't find that image");
    if (!desktop.setWallpaper || !desktop.setWallpaper(*file)) return failedResult("windows refused the wallpaper");
    return okResult("wallpaper changed", "wallpaper's changed");
}

ToolResult brightness(Call& call, std::int64_t requested) {
    const std::int64_t percent = std::clamp<std::int64_t>(requested, 0, 100);
    const std::string script = powerShellTryScript(
        "(Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightnessMethods).WmiSetBrightness(1," +
        std::to_string(percent) + ")");
    std::vector<std::string> args;
    std::string parameters = powerShellParameters(script);
    for (std::size_t at = 0; at < parameters.size();) {
        std::size_t end = parameters.find(' ', at);
        if (end == std::string::npos) end = parameters.size();
        if (end > at) args.push_back(parameters.substr(at, end - at));
        at = end + 1;
    }
    ProgramResult r = call.run({"WindowsPowerShell\\v1.0\\powershell.exe", args, 20000});
    if (!r.started) return failedResult("couldn't start powershell");
    if (r.exitCode != 0) return failedResult("this display doesn't let software change its brightness");
    return okResult("brightness set to " + std::to_string(percent) + "%");
}

ToolResult snapWindow(Call& call, const std::string& requested) {
    const std::string position = lowerAscii(requested);
    if (!call.ports.desktop.snap || call.ports.desktop.snap(position) == SnapOutcome::noWindow)
        return failedResult("no active window");
    if (position == "maximize") return okResult("maximized");
    if (position == "minimize") return okResult("minimized");
    return okResult("snapped " + echo(position));
}

ToolResult virtualDesktop(Call& call, const std::string& requested) {
    const std::string action = lowerAscii(requested);
    std::uint16_t key = action == "new" ? 0x44 /* D */ : action == "previous" ? 0x25 /* left */ : 0x27 /* right */;
    if (!call.ports.desktop.sendDesktopKeys) return failedResult("couldn't send the keys");
    call.ports.desktop.sendDesktopKeys(key);
    return okResult("virtual desktop: " + echo(action));
}

// --- Maintenance ----------------------------------------------------------------------

ToolResult flushDns(Call& call) {
    ProgramResult r = call.run({"ipconfig.exe", {"/flushdns"}, 15000});
    if (!r.started) return failedResult("couldn't start ipconfig");
    if (r.exitCode != 0) return failedResult("couldn't flush the dns cache");
    return okResult("flushed the dns cache", "dns cache flushed");
}

ToolResult tempClear(Call& call) {
    if (!call.ports.files.clearTemp) return failedResult("couldn't find the temp folder");
    switch (call.ports.files.clearTemp()) {
        case TempClear::cleared: return okResult("cleared the temp folder", "temp folder's clear");
        case TempClear::noTempFolder: return failedResult("couldn't find the temp folder");
        case TempClear::refused: break;
    }
    return failedResult("the temp folder points somewhere I won't empty");
}

ToolResult emptyBin(Call& call) {
    const FilesPort& files = call.ports.files;
    std::optional<std::uint64_t> bytes = files.recycleBinBytes ? files.recycleBinBytes() : std::nullopt;
    if (bytes && *bytes == 0) return okResult("the recycle bin is already empty", "recycle bin's already empty");
    if (!files.emptyRecycleBin || !files.emptyRecycleBin()) return failedResult("couldn't empty the recycle bin");
    return okResult("emptied the recycle bin", "recycle bin's empty");
}

ToolResult diskCleanup(Call& call) {
    ProgramResult r = call.run({"cleanmgr.exe", {"/sagerun:1"}, 180000});
    if (!r.started) return failedResult("couldn't start cleanmgr");
    return okResult("ran windows disk cleanup", "disk cleanup's done");
}

ToolResult trim(Call& call, const std::string& drive) {
    if (!call.elevated()) return failedResult("optimizing the drive needs admin rights");
    if (!isUsableDrive(drive)) return failedResult(kNotAName);
    ProgramResult r = call.run({"defrag.exe", {drive, "/O"}, 300000});
    if (!r.started) return failedResult("couldn't start defrag");
    if (r.exitCode != 0) return failedResult("couldn't optimize " + drive);
    return okResult("optimized " + drive, "drive optimized");
}

ToolResult systemScan(Call& call, const std::string& requested) {
    if (!call.elevated()) return failedResult("a system file scan needs admin rights");
    if (lowerAscii(requested) == "dism") {
        ProgramResult r = call.run({"Dism.exe", {"/Online", "/Cleanup-Image", "/RestoreHealth"}, 900000});
        if (!r.started) return failedResult("couldn't start DISM");
        if (r.exitCode != 0) return failedResult("DISM couldn't restore the windows image");
        return okResult("ran DISM restore health", "windows image checked and repaired");
    }
    ProgramResult r = call.run({"sfc.exe", {"/scannow"}, 900000});
    if (!r.started) return failedResult("couldn't start sfc");
    switch (sfcFinding(programOutputText(r.output))) {
        case SfcFinding::clean: return okResult("sfc found no problems", "system files are all healthy");
        case SfcFinding::repaired: return okResult("sfc found and repaired problems", "found and fixed some system file damage");
        case SfcFinding::unknown: break;
    }
    return okResult("sfc finished the scan; its report is in the CBS log", "the system file check is finished");
}

// --- Packages, services, processes ----------------------------------------------------

ToolResult install(Call& call, const std::string& name) {
    if (name.empty()) return failedResult("no package name");
    if (!isUsableName(name)) return failedResult(kNotAName);
    ProgramResult r = call.run({"winget",
                                {"install", "--accept-package-agreements", "--accept-source-agreements", "--silent",
                                 "-e", "--name", name},
                                600000});
    if (!r.started) return failedResult("couldn't start winget");
    if (r.exitCode == 0) return okResult("installed " + name, name + " is installed");
    if (r.exitCode == kWingetNotFound || programOutputText(r.output).find("No package found") != std::string::npos)
        return failedResult("winget couldn't find anything called " + name);
    return failedResult("the install didn't complete");
}

ToolResult uninstall(Call& call, const std::string& name) {
    if (name.empty()) return failedResult("no app name");
    if (!isUsableName(name)) return failedResult(kNotAName);
    ProgramResult r = call.run({"winget", {"uninstall", "--silent", "-e", "--name", name}, 600000});
    if (!r.started) return failedResult("couldn't start winget");
    if (r.exitCode == 0) return okResult("uninstalled " + name, name + " is gone");
    if (r.exitCode == kWingetNotFound) return failedResult("winget couldn't find anything called " + name);
    return failedResult("couldn't uninstall " + name);
}

ToolResult service(Call& call, const std::string& requestedName, const std::string& requestedAction) {
    const std::string name = lowerAscii(requestedName);
    const std::string action = lowerAscii(requestedAction);
    const ServiceRow* row = nullptr;
    for (const auto& s : kServices)
        if (name.find(s.keyword) != std::string::npos) {
            row = &s;
            break;
        }
    if (!row) return failedResult("that service isn't one I can touch");
    if (!call.elevated()) return failedResult("changing " + std::string(row->description) + " needs admin rights");
    const std::string verb = action == "start" ? "start" : action == "restart" ? "restart" : "stop";
    // sc's answers that the service already is where it was asked to go.
    auto sc = [&](const char* scVerb, std::uint32_t alreadyThere) -> std::optional<std::string> {
        ProgramResult r = call.run({"sc.exe", {scVerb, row->service}, 30000});
        if (!r.started) return std::string("couldn't start sc");
        if (r.exitCode != 0 && r.exitCode != alreadyThere)
            return "couldn't " + std::string(scVerb) + " " + row->description;
        return std::nullopt;
    };
    std::optional<std::string> failure;
    if (verb == "restart") {
        failure = sc("stop", kScServiceNotActive);
        if (!failure) {
            if (call.ports.system.sleep) call.ports.system.sleep(1200);
            failure = sc("start", kScAlreadyRunning);
        }
    } else {
        failure = sc(verb.c_str(), verb == "start" ? kScAlreadyRunning : kScServiceNotActive);
    }
    if (failure) return failedResult(*failure);
    std::string text = (verb == "start" ? "started " : verb == "restart" ? "restarted " : "stopped ") +
                       std::string(row->description);
    return okResult(text, text);
}

ToolResult killProcess(Call& call, const std::string& name) {
    if (name.empty()) return failedResult("no process name");
    const std::string target = processStem(name);
    if (target.empty()) return failedResult("no process name");
    if (!isUsableName(target)) return failedResult(kNotAName);
    const ProcessPort& processes = call.ports.processes;
    std::optional<std::vector<ProcessEntry>> list = processes.list ? processes.list(false) : std::nullopt;
    if (!list) return failedResult("couldn't list processes");
    int closed = 0, guarded = 0, matched = 0;
    for (const auto& p : *list) {
        const std::string exe = wideTextToUtf8(lowerName(utf8ToWideText(p.exeName)));
        if (processStem(exe) != target) continue;
        ++matched;
        if (std::find(kProtectedProcesses.begin(), kProtectedProcesses.end(), exe) != kProtectedProcesses.end()) {
            ++guarded;
            continue;
        }
        if (processes.terminate && processes.terminate(p.pid)) ++closed;
    }
    const std::string shown = echo(name);
    if (closed > 0) return okResult("closed " + shown, "closed " + shown);
    if (guarded > 0) return failedResult(shown + " is a protected system process, so I left it running");
    if (matched == 0) return failedResult(shown + " doesn't seem to be running");
    return failedResult("couldn't close " + shown + " (it may need admin)");
}

// --- Reports ----------------------------------------------------------------------------

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

ToolResult systemInfo(Call& call) {
    const SystemPort& system = call.ports.system;
    std::string cpu = system.processorName ? system.processorName() : std::string();
    if (cpu.empty()) cpu = "unknown";
    unsigned long cores = system.logicalProcessors ? system.logicalProcessors() : 0;
    MemoryStatus memory = (system.memory ? system.memory() : std::nullopt).value_or(MemoryStatus{});
    char text[512];
    std::snprintf(text, sizeof(text), "cpu: %s (%lu cores); ram: %.1f GB total, %.1f GB free (%lu%% in use)",
                  cpu.c_str(), cores, static_cast<double>(memory.totalBytes) / kGiB,
                  static_cast<double>(memory.availableBytes) / kGiB, static_cast<unsigned long>(memory.loadPercent));
    return okResult(text);
}

ToolResult diskSpace(Call& call) {
    std::string detail;
    if (call.ports.system.fixedDrives)
        for (const auto& d : call.ports.system.fixedDrives()) {
            char piece[128];
            std::snprintf(piece, sizeof(piece), "%c: %.0f GB free of %.0f GB; ", d.letter,
                          static_cast<double>(d.freeBytes) / kGiB, static_cast<double>(d.totalBytes) / kGiB);
            detail += piece;
        }
    if (detail.empty()) return failedResult("couldn't read the drives");
    return okResult(detail);
}

ToolResult topProcesses(Call& call, std::int64_t requested) {
    const std::int64_t count = std::clamp<std::int64_t>(requested, 1, 15);
    const ProcessPort& processes = call.ports.processes;
    std::optional<std::vector<ProcessEntry>> list = processes.list ? processes.list(true) : std::nullopt;
    if (!list) return failedResult("couldn't list processes");
    std::vector<ProcessEntry> measured;
    for (auto& p : *list)
        if (p.workingSet) measured.push_back(p);
    std::stable_sort(measured.begin(), measured.end(),
                     [](const ProcessEntry& a, const ProcessEntry& b) { return *a.workingSet > *b.workingSet; });
    std::string detail;
    for (std::size_t i = 0; i < measured.size() && i < static_cast<std::size_t>(count); ++i) {
        char piece[128];
        std::snprintf(piece, sizeof(piece), "%s %.0f MB; ", cutUtf8(measured[i].exeName, 100).c_str(),
                      static_cast<double>(*measured[i].workingSet) / (1024.0 * 1024.0));
        detail += piece;
    }
    return okResult(detail.empty() ? "nothing notable" : detail);
}

ToolResult startupList(Call& call) {
    std::string detail;
    const RegistryPort& registry = call.ports.registry;
    if (registry.valueNames)
        for (RegRoot root : {HKCU, HKLM})
            if (auto names = registry.valueNames(root, kRunKey))
                for (const auto& n : *names) detail += n + "; ";
    return okResult(detail.empty() ? "nothing launches at startup" : detail);
}

struct InstalledRecord {
    std::string name;
    std::uint32_t sizeKb = 0;
};

ToolResult bloatAudit(Call& call) {
    std::string report;
    const std::string startup = startupList(call).detail;
    const auto entries = std::count(startup.begin(), startup.end(), ';');
    if (entries >= 6)
        report += std::to_string(entries) + " apps launch at startup (" + cutUtf8(startup, 160) + "). ";
    else
        report += "startup looks lean (" + std::to_string(entries) + " apps). ";

    // Every entry of the three sources, in their order: a name registered in
    // two places counts twice, as it takes room twice.
    std::vector<InstalledRecord> installed;
    if (call.ports.system.uninstallSources)
        for (UninstallSource source : kUninstallSources)
            call.ports.system.uninstallSources(source, [&](const std::wstring&, const UninstallValues& values) {
                if (values.number && values.number(L"SystemComponent") == 1u) return;
                std::wstring name = values.text ? values.text(L"DisplayName") : std::wstring();
                if (name.size() > 255) name.resize(255);
                if (name.empty()) return;
                std::optional<std::uint32_t> size = values.number ? values.number(L"EstimatedSize") : std::nullopt;
                installed.push_back({makeValidUtf8(wideTextToUtf8(name)), size.value_or(0)});
            });
    std::stable_sort(installed.begin(), installed.end(),
                     [](const InstalledRecord& a, const InstalledRecord& b) { return a.sizeKb > b.sizeKb; });
    if (!installed.empty()) {
        report += "biggest installs: ";
        for (std::size_t i = 0; i < installed.size() && i < 5; ++i) {
            if (i) report += ", ";
            report += installed[i].name + " (" + std::to_string(installed[i].sizeKb / 1024) + " MB)";
        }
        report += ". ";
    }
    std::vector<std::string> suites;
    for (const auto& rec : installed) {
        const std::string lower = lowerAscii(rec.name);
        bool isSuite = std::any_of(kSuiteKeywords.begin(), kSuiteKeywords.end(),
                                   [&](const char* k) { return lower.find(k) != std::string::npos; });
        if (isSuite) suites.push_back(rec.name);
    }
    if (suites.size() >= 2) {
        report += "heads up - multiple security/cleaner suites installed (";
        for (std::size_t i = 0; i < suites.size() && i < 4; ++i) report += (i ? ", " : "") + suites[i];
        report += "); they fight each other and eat RAM. ";
    }
    if (call.ports.system.memory)
        if (auto memory = call.ports.system.memory())
            report += "RAM is at " + std::to_string(memory->loadPercent) + "% right now.";
    return okResult(report);
}

// --- Registration ---------------------------------------------------------------------------

using Handler = std::function<ToolResult(Call& call, const json& args)>;

// Every tool reads the ports once per call, refuses arguments it cannot read
// before anything changes, and announces settings once at its end.
std::function<ToolResult(const json&)> windowsTool(Handler handler) {
    return [handler = std::move(handler)](const json& args) -> ToolResult {
        if (!args.is_object()) return failedResult("the arguments must be an object");
        const WindowsToolPort ports = windowsToolSeam().get();
        Call call{ports};
        ToolResult result;
        try {
            result = handler(call, args);
        } catch (const ArgError& e) {
            return failedResult(e.text);
        }
        call.finish();
        return result;
    };
}

}  // namespace

const std::vector<TweakTableRow>& windowsTweakTable() { return kTweaks; }

const TweakTableRow* findWindowsTweak(std::string_view name) {
    for (const auto& row : kTweaks)
        if (name == row.name) return &row;
    return nullptr;
}

RegistryValue dwordValue(std::uint32_t value) {
    RegistryValue v;
    v.type = kRegTypeDword;
    for (int i = 0; i < 4; ++i) v.bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return v;
}

std::optional<std::uint32_t> asDword(const std::optional<RegistryValue>& value) {
    if (!value || value->bytes.size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(value->bytes[i])) << (8 * i);
    return v;
}

bool isAllowedRegistryWrite(RegRoot root, std::string_view subKey, std::string_view name) {
    for (const auto& row : kTweaks) {
        if (root == row.root && subKey == row.subKey && name == row.valueName) return true;
        if (root == HKCU && subKey == kTweakBackupKey &&
            (name == row.name || name == std::string(row.name) + ".orig"))
            return true;
    }
    return root == HKCU && subKey == kThemeKey && name == "SystemUsesLightTheme";
}

RegWrite writeRegistryValue(const RegistryPort& registry, RegRoot root, const std::string& subKey,
                            const std::string& name, const RegistryValue& value) {
    if (!isAllowedRegistryWrite(root, subKey, name)) {
        logEvent("windows tools", "refused a registry write off the tweak table");
        return RegWrite::refused;
    }
    if (!registry.write) return RegWrite::refused;
    return registry.write(root, subKey, name, value);
}

RegWrite deleteRegistryValue(const RegistryPort& registry, RegRoot root, const std::string& subKey,
                             const std::string& name) {
    if (!isAllowedRegistryWrite(root, subKey, name)) {
        logEvent("windows tools", "refused a registry delete off the tweak table");
        return RegWrite::refused;
    }
    if (!registry.remove) return RegWrite::refused;
    return registry.remove(root, subKey, name);
}

ScreenRect snapRect(const ScreenRect& workArea, std::string_view position) {
    ScreenRect r = workArea;
    const int halfWidth = (workArea.right - workArea.left) / 2;
    const int halfHeight = (workArea.bottom - workArea.top) / 2;
    if (position == "left") r.right = r.left + halfWidth;
    else if (position == "right") r.left = r.left + halfWidth;
    else if (position == "top") r.bottom = r.top + halfHeight;
    else if (position == "bottom") r.top = r.top + halfHeight;
    return r;
}

void fillMissing(WindowsToolPort& installed, const WindowsToolPort& platform) {
    if (!anyPart(installed)) installed = platform;
}

Seam<WindowsToolPort>& windowsToolSeam() {
    static Seam<WindowsToolPort> seam{systemWindowsToolPort()};
    return seam;
}

bool isUsableName(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > 100 || utf8.front() == '-' || !readableText(utf8)) return false;
    return std::all_of(utf8.begin(), utf8.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return true;  // a letter of another script (the text is valid UTF-8)
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
        return std::string_view(" ._+-()&").find(c) != std::string_view::npos;
    });
}

bool isUsableDrive(std::string_view text) {
    return text.size() == 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':';
}

std::string processStem(std::string_view name) {
    std::string lower = wideTextToUtf8(lowerName(utf8ToWideText(name)));
    std::size_t slash = lower.find_last_of("\\/");
    if (slash != std::string::npos) lower.erase(0, slash + 1);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) lower.resize(lower.size() - 4);
    return lower;
}

SfcFinding sfcFinding(std::string_view utf8Output) {
    if (utf8Output.find("did not find any integrity violations") != std::string_view::npos) return SfcFinding::clean;
    if (utf8Output.find("successfully repaired") != std::string_view::npos) return SfcFinding::repaired;
    return SfcFinding::unknown;
}

namespace {
std::string validBytes(std::string_view bytes) { return makeValidUtf8(bytes); }
}  // namespace

std::string programOutputText(std::string_view bytes) {
    CommandOutputDecoder decoder(validBytes);
    std::string text = decoder.decode(bytes);
    return text + decoder.finish();
}

namespace ToolRegistry {

void registerWindowsTools() {
    auto reg = [](const char* name, std::int32_t risk, Handler handler) {
        add({name, risk, false, "", windowsTool(std::move(handler))});
    };
    reg("win.tweak", 1, [](Call& c, const json& a) { return applyTweak(c, textArg(a, "name", "")); });
    reg("win.revert", 0, [](Call& c, const json& a) { return revertTweak(c, textArg(a, "name", "")); });
    reg("win.listTweaks", 0, [](Call&, const json&) {
        std::string text;
        for (const auto& row : kTweaks) text += std::string(row.name) + " (" + row.message + ")\n";
        return okResult(text);
    });
    reg("win.boostPerformance", 1, [](Call& c, const json& a) { return boost(c, boolArg(a, "aggressive", false)); });
    reg("win.powerPlan", 1, [](Call& c, const json& a) { return setPowerPlan(c, textArg(a, "plan", "balanced")); });
    reg("win.turbo", 1, [](Call& c, const json& a) { return turbo(c, textArg(a, "state", "on")); });
    reg("win.theme", 0, [](Call& c, const json& a) { return theme(c, textArg(a, "mode", "dark")); });
    reg("win.wallpaper", 0, [](Call& c, const json& a) { return wallpaper(c, textArg(a, "path", "")); });
    reg("win.brightness", 0, [](Call& c, const json& a) { return brightness(c, intArg(a, "percent", 70)); });
    reg("win.snapWindow", 0, [](Call& c, const json& a) { return snapWindow(c, textArg(a, "position", "left")); });
    reg("win.virtualDesktop", 0, [](Call& c, const json& a) { return virtualDesktop(c, textArg(a, "action", "next")); });
    reg("win.flushDns", 1, [](Call& c, const json&) { return flushDns(c); });
    reg("win.tempClear", 1, [](Call& c, const json&) { return tempClear(c); });
    reg("win.emptyRecycleBin", 2, [](Call& c, const json&) { return emptyBin(c); });
    reg("win.diskCleanup", 1, [](Call& c, const json&) { return diskCleanup(c); });
    reg("win.trim", 1, [](Call& c, const json& a) { return trim(c, textArg(a, "drive", "C:")); });
    reg("win.systemScan", 1, [](Call& c, const json& a) { return systemScan(c, textArg(a, "kind", "sfc")); });
    reg("win.restartExplorer", 1, [](Call& c, const json&) {
        if (c.ports.shell.broadcastSettingChange) c.ports.shell.broadcastSettingChange("Environment");
        if (!c.ports.shell.restartExplorer || !c.ports.shell.restartExplorer())
            return failedResult("couldn't restart explorer");
        return okResult("restarted explorer", "gave explorer a restart");
    });
    reg("win.service", 1, [](Call& c, const json& a) {
        return service(c, textArg(a, "name", ""), textArg(a, "action", "stop"));
    });
    reg("win.install", 1, [](Call& c, const json& a) { return install(c, textArg(a, "name", "")); });
    reg("win.uninstall", 2, [](Call& c, const json& a) { return uninstall(c, textArg(a, "name", "")); });
    reg("win.killProcess", 0, [](Call& c, const json& a) { return killProcess(c, textArg(a, "name", "")); });
    reg("win.systemInfo", 0, [](Call& c, const json&) { return systemInfo(c); });
    reg("win.diskSpace", 0, [](Call& c, const json&) { return diskSpace(c); });
    reg("win.topProcesses", 0, [](Call& c, const json& a) { return topProcesses(c, intArg(a, "count", 5)); });
    reg("win.startupList", 0, [](Call& c, const json&) { return startupList(c); });
    reg("win.bloatAudit", 0, [](Call& c, const json&) { return bloatAudit(c); });
}

}  // namespace ToolRegistry

}  // namespace tamsel
