#pragma once
// Nine Windows settings as switches (registry DWORD values with an on, an off
// and a Windows-default value each), the Ultimate Performance plan as a tenth,
// and a reset of all of them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "maintenance/power_plans.h"

namespace tamsel {

enum class TweakRoot { CurrentUser, LocalMachine };

struct QuickTweak {
    const char* name;
    TweakRoot root;
    const char* subkey;
    const char* valueName;
    std::uint32_t onValue;
    std::uint32_t offValue;
    std::uint32_t resetValue;
};

const std::vector<QuickTweak>& quickTweakTable();

// What reading one value found. type is the registry type (REG_DWORD 4).
struct TweakValueRead {
    bool keyOpened = false;
    bool queried = false;  // the query succeeded with the data in 4 bytes
    std::uint32_t type = 0;
    std::uint32_t value = 0;
};
constexpr std::uint32_t kRegDword = 4;

// The value that counts: what was read when it is a DWORD, else the row's
// reset value (missing key, missing value, other type, longer data).
std::uint32_t effectiveTweakValue(const QuickTweak& row, const TweakValueRead& read);

struct TweakSeams {
    std::function<TweakValueRead(const QuickTweak&)> read;
    std::function<bool(const QuickTweak&, std::uint32_t)> write;  // setTweakDword
    PowercfgRunner powercfg;
};
// {"game_mode":true,...,"ultimate_power":false}
std::string tweakStates(const TweakSeams& seams);
// 1 on success, 0 otherwise (an unknown name, exact case, included). The
// plan switch succeeds only when the plan asked for is active afterwards.
int tweakSet(const TweakSeams& seams, const std::string& name, std::int64_t on);
// The number of successful steps: nine rows and the Balanced plan.
int tweakReset(const TweakSeams& seams);

// The same on this machine's registry. The host build has none: the states
// are "" and no switch succeeds.
std::string tweakStates();
int tweakSet(const std::string& name, std::int64_t on);
int tweakReset();

}  // namespace tamsel
