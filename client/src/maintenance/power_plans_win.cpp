#include <windows.h>

#include <vector>

#include "base/command_runner_win.h"
#include "maintenance/power_plans_win.h"

namespace tamsel {
namespace {

// powercfg.exe started directly (no shell in between), its arguments the
// words of args; the run is bounded by the wait and ends with everything it
// started. The console code page becomes UTF-8, so a localized plan name
// stays readable.
std::wstring powercfgProgram() {
    std::wstring program = systemProgramPath(L"powercfg.exe");
    if (program.empty() || GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    return program;
}

bool runPowercfg(const std::string& args, std::uint32_t timeoutMs, std::string* output) {
    if (output) output->clear();
    std::wstring program = powercfgProgram();
    if (program.empty()) return false;
    std::vector<std::string> words;
    for (std::size_t at = 0; at < args.size();) {
        std::size_t end = args.find(' ', at);
        if (end == std::string::npos) end = args.size();
        if (end > at) words.push_back(args.substr(at, end - at));
        at = end + 1;
    }
    ProgramRun run = runProgramCapture(program, words, timeoutMs);
    if (output) *output = consoleOutputToUtf8(run.output);
    // A refusal (exit 1) is not a success: callers report what powercfg did.
    return run.started && !run.timedOut && run.exitCode == 0;
}

}  // namespace

PowercfgRunner systemPowercfg() { return runPowercfg; }

bool systemPowercfgPresent() { return !powercfgProgram().empty(); }

std::string powerPlan() { return powerPlan(systemPowercfg()); }

}  // namespace tamsel
