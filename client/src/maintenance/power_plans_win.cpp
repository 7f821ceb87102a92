#include <windows.h>

#include "base/command_runner_win.h"
#include "base/text_win.h"
#include "maintenance/power_plans_win.h"

namespace tamsel {
namespace {

// Through the command runner: the console code page becomes UTF-8 (a
// localized plan name stays readable) and the reading is bounded by the wait.
bool runPowercfg(const std::string& args, std::uint32_t timeoutMs, std::string* output) {
    if (output) output->clear();
    std::wstring program = systemProgramPath(L"powercfg.exe");
    if (program.empty() || GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    // Not started leaves the code as it is: not 0.
    std::uint32_t code = 0xFFFFFFFEu;
    std::string out = runCommandCaptureUtf8(L"\"" + program + L"\" " + utf8ToWide(args), timeoutMs, &code);
    if (output) *output = std::move(out);
    return code == 0;
}

}  // namespace

PowercfgRunner systemPowercfg() { return runPowercfg; }

std::string powerPlan() { return powerPlan(systemPowercfg()); }

}  // namespace tamsel
