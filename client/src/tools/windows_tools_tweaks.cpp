// The tweak table and the one way the tools write the registry: what each
// row sets, the values a tool may touch, and win.tweak, win.revert and
// win.listTweaks with the backup of what a tweak replaced.
#include "tools/windows_tool_rules.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"

namespace tamsel {
namespace {

using namespace windows_tool_rules;

// Subkeys shared by several rows below.
constexpr const char* kExplorerAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr const char* kContentDelivery = "Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";
constexpr const char* kSystemProfile = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";

// The registry allow-list is built from these rows, so a value that no row names cannot be written
// or deleted through writeRegistryValue. dark_mode and light_mode set the same value but keep
// separate backups by row name.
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

}  // namespace

// The same table that isAllowedRegistryWrite checks.
const std::vector<TweakTableRow>& windowsTweakTable() { return kTweaks; }

// Exact, case-sensitive match. Callers lowercase the request first.
const TweakTableRow* findWindowsTweak(std::string_view name) {
    for (const auto& row : kTweaks)
        if (name == row.name) return &row;
    return nullptr;
}

// The value is stored little-endian. For example, 0x12345678 becomes the bytes 78 56 34 12.
RegistryValue dwordValue(std::uint32_t value) {
    RegistryValue v;
    v.type = kRegTypeDword;
    for (int i = 0; i < 4; ++i) v.bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return v;
}

// Only a value of exactly 4 bytes decodes. The type is not checked here, so callers that need a
// DWORD check the type themselves.
std::optional<std::uint32_t> asDword(const std::optional<RegistryValue>& value) {
    if (!value || value->bytes.size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(value->bytes[i])) << (8 * i);
    return v;
}

// Allowed targets: a row's own value; backup entries named after a row or row.orig; the theme
// system backup and its .orig; and SystemUsesLightTheme under kThemeKey. Everything else is
// refused.
bool isAllowedRegistryWrite(RegRoot root, std::string_view subKey, std::string_view name) {
    for (const auto& row : kTweaks) {
        if (root == row.root && subKey == row.subKey && name == row.valueName) return true;
        if (root == HKCU && subKey == kTweakBackupKey &&
            (name == row.name || name == std::string(row.name) + ".orig"))
            return true;
    }
    if (root == HKCU && subKey == kTweakBackupKey &&
        (name == kThemeSystemBackup || name == std::string(kThemeSystemBackup) + ".orig"))
        return true;
    return root == HKCU && subKey == kThemeKey && name == "SystemUsesLightTheme";
}

RegWrite writeRegistryValue(const RegistryPort& registry, RegRoot root, const std::string& subKey,
                            const std::string& name, const RegistryValue& value) {
    // Off-table writes are logged and refused. A missing write port is also refused, but without a
    // log line.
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

namespace windows_tool_rules {
namespace {

// Theme rows are the two rows that write AppsUseLightTheme.
bool isThemeRow(const TweakTableRow& row) {
    return std::string_view(row.name) == "dark_mode" || std::string_view(row.name) == "light_mode";
}

std::string tweakList() {
    std::string names;
    // Each name is followed by ", ", including the last one.
    for (const auto& row : kTweaks) names += std::string(row.name) + ", ";
    return names;
}

}  // namespace

// Backs up what the row's value is now. A value that is not a plain DWORD
// (another type, another size, or the missing mark itself) is kept whole as
// "<row>.orig" too, so a revert puts back exactly what was there.
void writeBackup(const RegistryPort& registry, const std::string& name, const std::optional<RegistryValue>& now) {
    // The typed copy starts with the old type as 4 little-endian bytes, followed by the raw bytes;
    // restoreBackup decodes that layout. A DWORD equal to kMissingBackup is stored this way too,
    // so it is not mistaken for "absent".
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
        // A stale .orig from an earlier apply is deleted, because restoreBackup reads .orig first
        // and it would otherwise win.
        deleteRegistryValue(registry, HKCU, kTweakBackupKey, orig);
    }
    // The plain backup holds the DWORD, or kMissingBackup when the value was absent or not a plain
    // DWORD.
    writeRegistryValue(registry, HKCU, kTweakBackupKey, name, dwordValue(dword && now ? *dword : kMissingBackup));
}

std::string tweakRefusal(const std::string& requested) {
    const std::string name = lowerAscii(requested);
    // An empty string means the name was accepted. Otherwise the reply lists every tweak.
    if (findWindowsTweak(name)) return {};
    return "no tweak called \"" + echo(name) + "\". available: " + tweakList();
}

std::string revertRefusal(const std::string& requested) {
    return findWindowsTweak(lowerAscii(requested)) ? std::string() : std::string("don't know that tweak");
}

ToolResult applyTweak(Call& call, const std::string& requested) {
    const std::string name = lowerAscii(requested);
    const TweakTableRow* row = findWindowsTweak(name);
    if (!row) return failedResult(tweakRefusal(requested));
    // Only HKLM rows need elevation. HKCU rows are written as the current user.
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
    // This change leaves the system's half of the theme alone, so a revert
    // of it must too.
    if (isThemeRow(*row) && !(alreadyOn && haveBackup)) {
        deleteRegistryValue(registry, HKCU, kTweakBackupKey, std::string(kThemeSystemBackup) + ".orig");
        deleteRegistryValue(registry, HKCU, kTweakBackupKey, kThemeSystemBackup);
    }
    // openFailed gets its own message. Any other result that is not done reads as a refusal.
    RegWrite w = writeRegistryValue(registry, row->root, row->subKey, row->valueName, dwordValue(row->onValue));
    if (w == RegWrite::openFailed) return failedResult("couldn't open that setting");
    if (w != RegWrite::done) return failedResult("windows refused that change");
    // The flags are set only after a successful write. restartExplorer is ORed in, so an earlier
    // tweak in the same call keeps it set.
    call.broadcast = true;
    call.restartExplorer = call.restartExplorer || row->restartExplorer;
    std::string message = row->message;
    if (row->needsRestart) message += " - it takes effect after a restart";
    return okResult(message, message);
}

// Puts back the value a backup named backupName holds: a typed copy whole,
// the missing mark as a delete, otherwise the DWORD (or fallback when there
// is no backup).
RegWrite restoreBackup(const RegistryPort& registry, const std::string& backupName, RegRoot root,
                       const std::string& subKey, const std::string& valueName,
                       std::optional<std::uint32_t> fallback) {
    // A typed copy needs binary type and at least 4 bytes. It wins over the plain DWORD backup.
    std::optional<RegistryValue> typed = registry.read(HKCU, kTweakBackupKey, backupName + ".orig");
    if (typed && typed->type == kRegTypeBinary && typed->bytes.size() >= 4) {
        RegistryValue was;
        was.type = 0;
        for (int i = 0; i < 4; ++i) was.type |= static_cast<std::uint32_t>(static_cast<unsigned char>(typed->bytes[i])) << (8 * i);
        was.bytes = typed->bytes.substr(4);
        return writeRegistryValue(registry, root, subKey, valueName, was);
    }
    std::optional<std::uint32_t> backup = asDword(registry.read(HKCU, kTweakBackupKey, backupName));
    // kMissingBackup means the value did not exist before the apply, so it is deleted again.
    if (backup && *backup == kMissingBackup) return deleteRegistryValue(registry, root, subKey, valueName);
    if (!backup) backup = fallback;
    // With neither a backup nor a fallback, nothing is written and the restore still counts as
    // done.
    if (!backup) return RegWrite::done;
    return writeRegistryValue(registry, root, subKey, valueName, dwordValue(*backup));
}

ToolResult revertTweak(Call& call, const std::string& requested) {
    const std::string name = lowerAscii(requested);
    const TweakTableRow* row = findWindowsTweak(name);
    if (!row) return failedResult(revertRefusal(requested));
    const RegistryPort& registry = call.ports.registry;
    if (!registry.read) return failedResult("couldn't open that setting");
    // The row's defaultValue is the fallback when no backup exists. The backups stay in place
    // after a revert.
    RegWrite w = restoreBackup(registry, row->name, row->root, row->subKey, row->valueName, row->defaultValue);
    if (w == RegWrite::openFailed) return failedResult("couldn't open that setting");
    if (w != RegWrite::done) return failedResult("couldn't put it back");
    // win.theme also changed the system's half of the theme; its backup is
    // put back once and then dropped, so a later tweak's revert leaves it be.
    if (isThemeRow(*row) && registry.read(HKCU, kTweakBackupKey, kThemeSystemBackup)) {
        restoreBackup(registry, kThemeSystemBackup, HKCU, kThemeKey, "SystemUsesLightTheme", std::nullopt);
        deleteRegistryValue(registry, HKCU, kTweakBackupKey, std::string(kThemeSystemBackup) + ".orig");
        deleteRegistryValue(registry, HKCU, kTweakBackupKey, kThemeSystemBackup);
    }
    // The flags are set only once the row's own value is back.
    call.broadcast = true;
    call.restartExplorer = call.restartExplorer || row->restartExplorer;
    return okResult("put " + std::string(row->name) + " back the way it was");
}

ToolResult listTweaks() {
    std::string text;
    // One line per row, in table order, as "name (message)".
    for (const auto& row : kTweaks) text += std::string(row.name) + " (" + row.message + ")\n";
    return okResult(text);
}

}  // namespace windows_tool_rules

}  // namespace tamsel
