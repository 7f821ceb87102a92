#pragma once
#include "maintenance/powershell.h"

namespace tamsel {

constexpr std::uint32_t kPowerShellWaitMs = 180000;

// Runs the script elevated ("runas") and hidden; its exit code, 1 when it
// could not start or elevation was declined, 259 when still running at the
// end of the wait (it is left running).
std::uint32_t runPowerShell(std::string_view utf8Script);
std::uint32_t runPowerShellTry(std::string_view utf8Command);

// The program the runner starts: the system's powershell.exe, or for tests a
// program put in its place (an empty path puts powershell.exe back).
void setPowerShellProgram(std::wstring program);

}  // namespace tamsel
