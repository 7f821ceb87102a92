#pragma once
// What the Windows tools' files share inside the tools folder: one tool call
// (its ports and what it leaves to do at its end), the argument readers, and
// the handlers each family's file defines for the one registration in
// windows_tools.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
ToolResult setPowerPlan(Call& call, const std::string& requested);
ToolResult turbo(Call& call, const std::string& requested);
ToolResult boost(Call& call, bool aggressive);
// The desktop's look and windows (windows_tools_desktop.cpp).
ToolResult theme(Call& call, const std::string& requested);
ToolResult wallpaper(Call& call, const std::string& path);
ToolResult brightness(Call& call, std::int64_t requested);
ToolResult snapWindow(Call& call, const std::string& requested);
ToolResult virtualDesktop(Call& call, const std::string& requested);
// Maintenance (windows_tools_maintenance.cpp).
ToolResult flushDns(Call& call);
ToolResult tempClear(Call& call);
ToolResult emptyBin(Call& call);
ToolResult diskCleanup(Call& call);
ToolResult trim(Call& call, const std::string& drive);
ToolResult systemScan(Call& call, const std::string& requested);
ToolResult restartExplorerTool(Call& call);
// Packages, services, processes (windows_tools_programs.cpp).
ToolResult install(Call& call, const std::string& name);
ToolResult uninstall(Call& call, const std::string& name);
ToolResult service(Call& call, const std::string& requestedName, const std::string& requestedAction);
ToolResult killProcess(Call& call, const std::string& name);
// Reports (windows_tools_reports.cpp).
ToolResult systemInfo(Call& call);
ToolResult diskSpace(Call& call);
ToolResult topProcesses(Call& call, std::int64_t requested);
ToolResult startupList(Call& call);
ToolResult bloatAudit(Call& call);

}  // namespace tamsel::windows_tool_rules
