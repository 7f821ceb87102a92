#include <windows.h>
#include <shellapi.h>

#include <mutex>

#include "base/command_runner_win.h"
#include "base/text_win.h"
#include "maintenance/powershell_win.h"

namespace tamsel {

namespace {

struct ProgramSlot {
    std::mutex m;
    std::wstring program;
};
ProgramSlot& programSlot() {
    static ProgramSlot slot;
    return slot;
}

}  // namespace

void setPowerShellProgram(std::wstring program) {
    std::lock_guard lock(programSlot().m);
    programSlot().program = std::move(program);
}

std::uint32_t runPowerShell(std::string_view utf8Script) {
    std::wstring program;
    {
        std::lock_guard lock(programSlot().m);
        program = programSlot().program;
    }
    if (program.empty()) program = systemProgramPath(L"WindowsPowerShell\\v1.0\\powershell.exe");
    if (program.empty()) return 1;
    std::wstring parameters = utf8ToWide(powerShellParameters(utf8Script));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || !info.hProcess) return 1;
    DWORD code = 1;
    WaitForSingleObject(info.hProcess, kPowerShellWaitMs);
    if (!GetExitCodeProcess(info.hProcess, &code)) code = 1;
    CloseHandle(info.hProcess);
    return code;
}

std::uint32_t runPowerShellTry(std::string_view utf8Command) { return runPowerShell(powerShellTryScript(utf8Command)); }

}  // namespace tamsel
