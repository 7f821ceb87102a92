#pragma once
// Windows power plans through powercfg.exe: the program's own copy of the
// Ultimate Performance plan, the Balanced plan, and the active plan's name.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tamsel {

inline constexpr const char* kUltimatePlanGuid = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr const char* kBalancedPlanGuid = "381b4222-f694-41f0-9685-ff5bb260df2e";
// The one copy of Ultimate Performance this program makes and activates, so
// that switching on again never adds another copy.
inline constexpr const char* kOwnUltimatePlanGuid = "8e497ab3-56e7-4e29-9efa-cf5f89d89d1d";

inline constexpr std::uint32_t kPowercfgWaitMs = 8000;

// Runs powercfg.exe with the arguments, waiting at most timeoutMs; output
// (when given) receives what it printed, as UTF-8. True only when it ran and
// ended with code 0: a powercfg that refused the command is no success.
using PowercfgRunner = std::function<bool(const std::string& args, std::uint32_t timeoutMs, std::string* output)>;

// Makes the program's copy of Ultimate Performance (powercfg refuses the copy
// when that GUID exists, so there is never a second one), then activates it;
// the result is that activation's start.
bool enableUltimatePlan(const PowercfgRunner& run, std::uint32_t timeoutMs = kPowercfgWaitMs);
bool setBalancedPlan(const PowercfgRunner& run, std::uint32_t timeoutMs = kPowercfgWaitMs);

// The active scheme is Ultimate Performance, its program copy, or any plan
// named with "Ultimate".
bool isUltimatePlanActive(const PowercfgRunner& run);
// The active scheme is the Balanced plan.
bool isBalancedPlanActive(const PowercfgRunner& run);

// The name in the last parentheses of /getactivescheme's output, or "Unknown".
std::string activePlanName(std::string_view output);
std::string powerPlan(const PowercfgRunner& run);
// The same on this machine; "" on the host build, which has no powercfg.exe.
std::string powerPlan();

}  // namespace tamsel
