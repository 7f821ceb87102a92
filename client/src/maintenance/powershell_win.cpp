#include <windows.h>
#include <shellapi.h>

#include "base/command_runner_win.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "base/text_win.h"
#include "maintenance/powershell_win.h"

namespace tamsel {

std::uint32_t runPowerShell(std::string_view utf8Script) {
    std::wstring program = systemProgramPath(L"WindowsPowerShell\\v1.0\\powershell.exe");
    if (program.empty()) return 1;
    std::wstring parameters = utf8ToWide(powerShellParameters(utf8Script));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No error dialog: a missing or broken powershell.exe would otherwise
    // leave a message box waiting on the worker thread that runs every
    // page command.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        logEvent("powershell", "could not start powershell.exe", GetLastError());
        return 1;
    }
    UniqueHandle process(info.hProcess);
    DWORD code = 1;
    WaitForSingleObject(process.get(), kPowerShellWaitMs);
    if (!GetExitCodeProcess(process.get(), &code)) code = 1;
    return code;
}

std::uint32_t runPowerShellTry(std::string_view utf8Command) { return runPowerShell(powerShellTryScript(utf8Command)); }

}  // namespace tamsel
