#pragma once
// The performance boost (Ultimate Performance with the processor held at
// full speed, and the graphics tuning's apply) with its revert, and the game
// boost: the applications with windows, a high priority and the
// high-performance graphics adapter for one of them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/power_plans.h"

namespace tamsel {

constexpr double kBoostRefusedAtCelsius = 90.0;

struct BoostSeams {
    std::function<double()> cpuTemperature;  // °C, -1 unknown
    PowercfgRunner powercfg;
    std::function<void()> gpuApply;
    std::function<void()> gpuRevert;
};
// 0 done; 2 refused: switching on while the processor is at 90.0 °C or more.
int boost(const BoostSeams& seams, std::int64_t on);

// The power-plan part of the boost, every step fire-and-forget.
void setHighPerformancePlan(const PowercfgRunner& run, bool on);

// One top-level window as the game boost sees it.
struct TopWindow {
    std::uint32_t pid = 0;
    std::string title;  // UTF-8; empty when it read empty
    std::string exe;    // UTF-8; empty when the process cannot be queried
};

// The "listApps" array from the kept windows in Z order (top first): one
// item per process from its first window, the program's own process left
// out, a process whose first title is empty gives none.
std::string listAppsJson(const std::vector<TopWindow>& windows, std::uint32_t ownPid);

struct GameSeams {
    std::function<std::vector<TopWindow>()> topWindows;
    std::uint32_t ownPid = 0;
    // false when the process cannot be opened to change its priority
    std::function<bool(std::uint32_t pid, bool high)> setPriority;
    std::function<std::string(std::uint32_t pid)> executablePath;
    // set: write "GpuPreference=2;"; clear: delete the value
    std::function<bool(const std::string& exe, bool set)> gpuPreference;
};
std::string listApps(const GameSeams& seams);
// 0 done; 1 the process cannot be opened (nothing changed).
int gamePrioritize(const GameSeams& seams, std::uint32_t pid);
// Always 0.
int gameClear(const GameSeams& seams, std::uint32_t pid);

// The same on this machine. The host build has no power plans, windows or
// processes: the list is "" and nothing is done (boost 1, prioritize 1).
int boost(std::int64_t on);
std::string listApps();
int gamePrioritize(std::uint32_t pid);
int gameClear(std::uint32_t pid);

}  // namespace tamsel
