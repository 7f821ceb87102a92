#pragma once
// The assistant's 27 Windows tools: registry tweaks by name with a backup of
// what they replace, power plans and performance, the desktop's look and
// windows, maintenance commands, packages, services, processes and five
// read-only reports.
//
// The handlers are plain logic over injected ports (the registry, a program
// runner, elevation, processes, Explorer and the settings broadcast, the
// desktop and input, files, readings), so every rule runs on fakes;
// windows_tools_win.cpp supplies this machine's ports. No program is started
// through a shell: each runs by its full path with arguments quoted by the
// Windows rules, and what must be a drive, a package, a process or a service
// name is checked against a strict pattern or a table first.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools.h"
#include "base/seam.h"
#include "capture/capture.h"
#include "maintenance/power_plans.h"
#include "maintenance/uninstall.h"

namespace tamsel {

// --- The tweak table ---------------------------------------------------------

enum class RegRoot { currentUser, localMachine };

inline constexpr std::uint32_t kRegTypeSz = 1;
inline constexpr std::uint32_t kRegTypeBinary = 3;
inline constexpr std::uint32_t kRegTypeDword = 4;
// The backup of a value that was missing (or is kept typed under "<name>.orig").
inline constexpr std::uint32_t kMissingBackup = 0xFFFFFFFFu;

inline constexpr const char* kTweakBackupKey = "Software\\Tamsel\\TweakBackup";
// The backup of SystemUsesLightTheme that win.theme takes; the revert of
// dark_mode or light_mode puts it back.
inline constexpr const char* kThemeSystemBackup = "theme_system";
inline constexpr const char* kThemeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

struct TweakTableRow {
    const char* name;
    RegRoot root;
    const char* subKey;
    const char* valueName;
    std::uint32_t onValue;
    std::uint32_t defaultValue;
    bool restartExplorer;
    bool needsRestart;
    const char* message;
};

// The 27 rows, in the order win.listTweaks lists them.
const std::vector<TweakTableRow>& windowsTweakTable();
// The row of that exact (already lower-cased) name, or null.
const TweakTableRow* findWindowsTweak(std::string_view name);

// --- Ports -------------------------------------------------------------------

struct RegistryValue {
    std::uint32_t type = kRegTypeDword;
    std::string bytes;
    bool operator==(const RegistryValue&) const = default;
};
RegistryValue dwordValue(std::uint32_t value);
// The value as a DWORD when it is exactly 4 bytes (whatever its type).
std::optional<std::uint32_t> asDword(const std::optional<RegistryValue>& value);

enum class RegWrite { done, openFailed, writeFailed, refused };

struct RegistryPort {
    // Nothing when the key or the value is missing or cannot be read.
    std::function<std::optional<RegistryValue>(RegRoot root, const std::string& subKey, const std::string& name)> read;
    // Creates the key when missing.
    std::function<RegWrite(RegRoot root, const std::string& subKey, const std::string& name,
                           const RegistryValue& value)>
        write;
    // A value already missing counts as done.
    std::function<RegWrite(RegRoot root, const std::string& subKey, const std::string& name)> remove;
    // The value names of a key in index order; nothing when it does not open.
    std::function<std::optional<std::vector<std::string>>(RegRoot root, const std::string& subKey)> valueNames;
};

// The values the tools may change: the 27 rows' values, the backups named
// after rows (and their typed copies, "<row>.orig"), and the theme key's two.
bool isAllowedRegistryWrite(RegRoot root, std::string_view subKey, std::string_view name);
// The one way the tools write or delete a value: anything off that list is
// refused without reaching the registry.
RegWrite writeRegistryValue(const RegistryPort& registry, RegRoot root, const std::string& subKey,
                            const std::string& name, const RegistryValue& value);
RegWrite deleteRegistryValue(const RegistryPort& registry, RegRoot root, const std::string& subKey,
                             const std::string& name);

// A program the tools start: a name below the system folder ("sc.exe",
// "WindowsPowerShell\\v1.0\\powershell.exe") or "winget", with its arguments
// as separate texts.
struct ProgramCall {
    std::string program;
    std::vector<std::string> args;
    std::uint32_t timeoutMs = 0;
    bool operator==(const ProgramCall&) const = default;
};
struct ProgramResult {
    bool started = false;
    std::uint32_t exitCode = 1;
    std::string output;  // raw bytes
};
using ProgramRunner = std::function<ProgramResult(const ProgramCall& call)>;

struct ShellPort {
    // WM_SETTINGCHANGE to every top-level window ("Environment",
    // "ImmersiveColorSet").
    std::function<void(const char* area)> broadcastSettingChange;
    // Ends Explorer and starts it again; false when it could not be started.
    std::function<bool()> restartExplorer;
};

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string exeName;
    std::optional<std::uint64_t> workingSet;  // when asked for and readable
};
struct ProcessPort {
    // Nothing when no snapshot could be taken.
    std::function<std::optional<std::vector<ProcessEntry>>(bool withMemory)> list;
    std::function<bool(std::uint32_t pid)> terminate;
    // Asks the process's visible top-level windows to close, as their close
    // box would (the program may ask to save); false when it has none.
    std::function<bool(std::uint32_t pid)> closeWindows;
    // Waits on the processes, up to timeoutMs in all, for them to end; the
    // ones still running then (one that cannot be watched counts as running).
    std::function<std::vector<std::uint32_t>(const std::vector<std::uint32_t>& pids, std::uint32_t timeoutMs)>
        waitForExit;
};

// How long a program asked to close is given before the user is asked
// whether to end it.
inline constexpr std::uint32_t kCloseWaitMs = 5000;

// Where a snapped window goes in its monitor's work area: a half for left,
// right, top and bottom, the whole area for any other word.
ScreenRect snapRect(const ScreenRect& workArea, std::string_view position);

enum class SnapOutcome { noWindow, done };
struct DesktopLookPort {
    // Acts on the foreground window: "maximize", "minimize", or restored and
    // placed at snapRect of its monitor's work area.
    std::function<SnapOutcome(const std::string& position)> snap;
    // Win+Ctrl+key down and up in one input.
    std::function<void(std::uint16_t virtualKey)> sendDesktopKeys;
    // The canonical form of an existing file (not a folder), else nothing.
    std::function<std::optional<std::string>(const std::string& path)> existingFile;
    std::function<bool(const std::string& canonicalPath)> setWallpaper;
};

enum class TempClear { cleared, noTempFolder, refused };
struct FilesPort {
    std::function<TempClear()> clearTemp;
    std::function<std::optional<std::uint64_t>()> recycleBinBytes;  // nothing when it could not be asked
    std::function<bool()> emptyRecycleBin;
};

struct MemoryStatus {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
    std::uint32_t loadPercent = 0;
};
struct DriveSpace {
    char letter = 'C';
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
};
struct SystemPort {
    std::function<bool()> isElevated;
    std::function<std::string()> processorName;
    std::function<std::uint32_t()> logicalProcessors;
    std::function<std::optional<MemoryStatus>()> memory;
    // Fixed drives whose space could be read, in letter order.
    std::function<std::vector<DriveSpace>()> fixedDrives;
    EnumerateUninstallSource uninstallSources;
    std::function<void(std::uint32_t ms)> sleep;
};

struct WindowsToolPort {
    RegistryPort registry;
    ProgramRunner run;
    PowercfgRunner powercfg;
    // powercfg.exe is there to start: a failed run is then its refusal, not a
    // missing program. Unset counts as there.
    std::function<bool()> powercfgPresent;
    ShellPort shell;
    ProcessPort processes;
    DesktopLookPort desktop;
    FilesPort files;
    SystemPort system;
};

// A port a test installs stands whole: a part it leaves out is missing,
// never this machine's, so a fake never reaches the real system by omission.
// Only a port with no part at all (what reset installs) gives way to this
// machine's.
void fillMissing(WindowsToolPort& installed, const WindowsToolPort& platform);
// This machine's port (windows_tools_win.cpp); the host build has none.
WindowsToolPort systemWindowsToolPort();
// The port every later call uses, one snapshot per call.
Seam<WindowsToolPort>& windowsToolSeam();

// --- Rules the handlers share ------------------------------------------------

// 1-100 letters, digits, blanks and . _ + - ( ) &, not starting with "-":
// safe as one quoted argument of winget and as a process name.
bool isUsableName(std::string_view utf8);
// A drive letter and a colon.
bool isUsableDrive(std::string_view text);
// The process name a request means: lower-cased, the path before the last
// slash or backslash cut off, and a final ".exe" dropped when more is left.
std::string processStem(std::string_view name);

// What a decoded sfc report says.
enum class SfcFinding { clean, repaired, unknown };
SfcFinding sfcFinding(std::string_view utf8Output);
// Console output of a program as UTF-8 (UTF-16 as sfc writes into a pipe,
// UTF-8, or else bytes made valid).
std::string programOutputText(std::string_view bytes);

inline constexpr std::uint32_t kWingetNotFound = 0x8A150014u;
inline constexpr std::uint32_t kScServiceNotActive = 1062;
inline constexpr std::uint32_t kScAlreadyRunning = 1056;

namespace ToolRegistry {
// The 27 win.* tools, over the ports installed when each one runs.
void registerWindowsTools();
}  // namespace ToolRegistry

}  // namespace tamsel
