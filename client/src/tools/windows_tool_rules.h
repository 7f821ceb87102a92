#pragma once
// What the Windows tools' files share inside the tools folder: one tool call
// (its ports and what it leaves to do at its end), the argument readers, and
// the handlers each family's file defines for the one registration in
// windows_tools.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools.h"
#include "tools/windows_tools.h"

namespace tamsel::windows_tool_rules {

using nlohmann::json;

inline constexpr RegRoot HKCU = RegRoot::currentUser;
inline constexpr RegRoot HKLM = RegRoot::localMachine;

// Longest piece of a user's own text that goes back into an answer.
inline constexpr std::size_t kEchoBytes = 100;
inline constexpr const char* kNotAName = "that isn't a name I can use";

// --- Arguments ------------------------------------------------------------------

// A named argument's problem, for the answer ("percent must be a number").
struct ArgError {
    std::string text;
};

bool readableText(std::string_view text);
// A string argument: the default when it is missing; an error when it is
// present as anything but readable text.
std::string textArg(const json& args, const char* key, const std::string& def);
std::int64_t intArg(const json& args, const char* key, std::int64_t def);
bool boolArg(const json& args, const char* key, bool def);
std::string echo(std::string_view text);
ToolResult okResult(std::string detail, std::string say = {});

// --- Arguments of a fixed set of values ---------------------------------------------
// Each is read by one function, for the handler, its question and its
// refusal alike; none for a word the tool does not know. The refusals name
// what the tool can do.

enum class PowerPlan { balanced, high, saver, ultimate };
std::optional<PowerPlan> powerPlanArg(const json& args);  // "plan", default balanced
// "the high performance power plan".
std::string powerPlanInWords(PowerPlan plan);
inline constexpr const char* kPowerPlanRefusal =
    "I can switch to the balanced, high performance, power saver or ultimate performance power plan";

// win.turbo's "state", default on: true for on.
std::optional<bool> turboArg(const json& args);
inline constexpr const char* kTurboRefusal = "I can turn turbo mode on or off";

// win.theme's "mode", default dark: true for dark.
std::optional<bool> darkModeArg(const json& args);
inline constexpr const char* kThemeRefusal = "I can switch Windows to dark mode or light mode";

enum class SnapPosition { left, right, top, bottom, center, maximize, minimize };
std::optional<SnapPosition> snapPositionArg(const json& args);  // "position", default left
// The word the desktop port takes ("left", "maximize"; "center" fills the work area).
const char* snapWord(SnapPosition position);
inline constexpr const char* kSnapRefusal =
    "I can snap a window to the left, right, top or bottom, make it fill the screen, or maximize or minimize it";

enum class DesktopMove { next, previous, create };
std::optional<DesktopMove> desktopMoveArg(const json& args);  // "action", default next
inline constexpr const char* kDesktopMoveRefusal =
    "I can switch to the next or previous virtual desktop, or open a new one";

enum class ScanKind { sfc, dism };
std::optional<ScanKind> scanKindArg(const json& args);  // "kind", default sfc
inline constexpr const char* kScanRefusal =
    "I can scan your system files (sfc) or check and repair the Windows image (dism)";

enum class ServiceAction { start, stop, restart };
std::optional<ServiceAction> serviceActionArg(const json& args);  // "action", default stop
inline constexpr const char* kServiceActionRefusal = "I can start, stop or restart a service";

// The services the tool may touch, each known by a keyword in the name asked for.
struct ServiceRow {
    const char* keyword;
    const char* service;
    const char* description;
};
// The first row whose keyword the name holds (any case); null for none.
const ServiceRow* serviceArg(const json& args);  // "name"
// "I can only touch the print spooler, ... or windows update services".
std::string serviceNameRefusal();
// The keywords, in the table's order.
std::vector<std::string> serviceKeywords();

// Each argument above with the words its table knows.
ArgChoice powerPlanChoice();
ArgChoice turboChoice();
ArgChoice themeChoice();
ArgChoice snapPositionChoice();
ArgChoice desktopMoveChoice();
ArgChoice scanKindChoice();
ArgChoice serviceActionChoice();

// The tweak table's rows by name; the refusals of win.tweak and win.revert
// for a name off the table ("" for a row's name).
std::string tweakRefusal(const std::string& requested);
std::string revertRefusal(const std::string& requested);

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

// --- The handlers, by family ------------------------------------------------------

// Tweaks (windows_tools_tweaks.cpp).
ToolResult applyTweak(Call& call, const std::string& requested);
ToolResult revertTweak(Call& call, const std::string& requested);
ToolResult listTweaks();
// Backs up what a row's value is now, under the row's name.
void writeBackup(const RegistryPort& registry, const std::string& name, const std::optional<RegistryValue>& now);
// Power (windows_tools_power.cpp).
ToolResult setPowerPlan(Call& call, PowerPlan plan);
ToolResult turbo(Call& call, bool on);
ToolResult boost(Call& call, bool aggressive);
// The desktop's look and windows (windows_tools_desktop.cpp).
ToolResult theme(Call& call, bool dark);
ToolResult wallpaper(Call& call, const std::string& path);
ToolResult brightness(Call& call, std::int64_t requested);
ToolResult snapWindow(Call& call, SnapPosition position);
ToolResult virtualDesktop(Call& call, DesktopMove move);
// Maintenance (windows_tools_maintenance.cpp).
ToolResult flushDns(Call& call);
ToolResult tempClear(Call& call);
ToolResult emptyBin(Call& call);
ToolResult diskCleanup(Call& call);
ToolResult trim(Call& call, const std::string& drive);
ToolResult systemScan(Call& call, ScanKind kind);
ToolResult restartExplorerTool(Call& call);
// Packages, services, processes (windows_tools_programs.cpp).
ToolResult install(Call& call, const std::string& name);
ToolResult uninstall(Call& call, const std::string& name);
ToolResult service(Call& call, const ServiceRow& row, ServiceAction action);
ToolResult killProcess(Call& call, const std::string& name);
// Reports (windows_tools_reports.cpp).
ToolResult systemInfo(Call& call);
ToolResult diskSpace(Call& call);
ToolResult topProcesses(Call& call, std::int64_t requested);
ToolResult startupList(Call& call);
ToolResult bloatAudit(Call& call);

}  // namespace tamsel::windows_tool_rules
