#pragma once
// The tools through which the assistant looks at and changes the program
// itself (its screens, settings, automation and quick tweaks), all through
// the same page commands the pages use, and the two thin tools over the
// security status and the live hardware readings.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools.h"
#include "base/seam.h"

namespace tamsel {

// A tool argument as text: a string as it is, a boolean as "1" or "0", a
// number as its whole decimal part (cut toward zero); "" for anything else,
// a missing key or arguments that are not an object.
std::string argAsString(const nlohmann::json& args, const char* key);

// The keys tamsel.setting and tamsel.automation may change.
const std::vector<std::string>& assistantSettingKeys();
const std::vector<std::string>& assistantAutomationKeys();

struct AppScreen {
    const char* id;
    const char* label;
};
const std::vector<AppScreen>& appScreens();
// The screen a request names ("open the disk analyzer please"), or null: an
// id or label equal to the request first, then one that stands in it as
// whole words.
const AppScreen* findAppScreen(std::string_view request);

// The tool results made of a security status text and a vitals text.
ToolResult securityScanResult(std::string_view statusText);
ToolResult hardwareMonitorResult(std::string_view vitalsText);

// Where security.scan and hw.monitor take their readings: this machine's,
// part by part, unless a test installs its own.
struct AppToolPort {
    std::function<std::string()> securityStatus;
    std::function<std::string()> vitals;
};
void fillMissing(AppToolPort& installed, const AppToolPort& platform);
Seam<AppToolPort>& appToolSeam();

namespace ToolRegistry {
// tamsel.screen, tamsel.state, tamsel.setting, tamsel.automation, tamsel.tweak.
void registerAppTools();
// security.scan.
void registerSecurityTools();
// hw.monitor.
void registerHardwareTools();
}  // namespace ToolRegistry

}  // namespace tamsel
