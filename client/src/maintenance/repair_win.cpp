/*
 * Windows side of the repairs. It has the runner that empties the temp folder itself for "temp"
 * and sends every other repair through cmd.exe with {system} and {windows} resolved. It also has
 * the command that enables the reliability data collector task through schtasks.exe.
 */
#include <windows.h>

#include <cstdio>

#include "base/command_runner_win.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "base/text_win.h"
#include "base/windows_path.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/repair.h"
#include "maintenance/repair_win.h"

namespace tamsel {

// 1 when the folder is unknown or the guard refuses it, otherwise 0 whatever was left behind.
// freed is in bytes: 3145728 bytes prints as "Deleted 3.0 MB".
int emptyTempFolder(const std::wstring& folder, const RepairSink& sink) {
    if (folder.empty()) {
        sink.append("The temporary folder could not be found.\r\n");
        return 1;
    }
    CheckedPath checked = guardFolderToEmpty(folder);
    if (!checked.ok()) {
        sink.append("Not emptied: " + wideToUtf8(folder) + " is not a folder that can be emptied safely.\r\n");
        return 1;
    }
    sink.append("Emptying " + wideToUtf8(checked.path) + "\r\n");
    const std::uint64_t freed = deleteFolderContents(checked.path);
    char line[96];
    std::snprintf(line, sizeof(line), "Deleted %.1f MB. Files in use were left in place.\r\n",
                  static_cast<double>(freed) / 1048576.0);
    sink.append(line);
    return 0;
}

RepairRunner windowsRepairRunner(std::function<std::wstring()> tempFolder) {
    return [tempFolder = std::move(tempFolder)](const RepairAction& action, const RepairSink& sink) {
        // Picked by id, since the catalogue gives "temp" no command; the folder is asked for anew
        // on each run.
        if (action.id == "temp") return emptyTempFolder(tempFolder ? tempFolder() : std::wstring(), sink);
        // An empty name yields the system folder itself. Trailing separators are trimmed so that
        // "{system}\\sfc.exe" does not become "...System32\\\\sfc.exe".
        const std::wstring system = systemProgramPath(L"");
        const std::wstring command =
            withProgramFolders(action.command, trimTrailingSeparators(system), windowsDirectory());
        if (command.empty()) {
            sink.append("The system folder could not be found.\r\n");
            // Reported as -1, like a repair whose program could not start.
            return -1;
        }
        // Quoted as a whole: cmd takes away the first and the last quote of
        // a line that holds more than two, whatever stands between them.
        return runCommandStream(L"\"" + command + L"\"", CommandStream{sink.append, sink.publishStop});
    };
}

RepairRunner platformRepairRunner() {
    // Temp folder from the current known places, looked up at the moment the repair runs.
    return windowsRepairRunner([] { return currentKnownPlaces().temp; });
}

// 1 when schtasks.exe cannot be located or started, has not ended within 15 s, or its exit code
// cannot be read or is not 0. The command line is passed as a writable buffer, because
// CreateProcessW may modify it.
int diagEnableCollector() {
    const std::wstring schtasks = systemProgramPath(L"schtasks.exe");
    if (schtasks.empty()) return 1;
    std::wstring line = L"\"" + schtasks + L"\" /Change /TN \"\\Microsoft\\Windows\\RAC\\RacTask\" /Enable";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(schtasks.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi)) {
        logEvent("diagnostics", "could not start schtasks to enable the collector task", GetLastError());
        return 1;
    }
    OwnedProcess started(pi);
    DWORD code = 1;
    if (WaitForSingleObject(started.process.get(), 15000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(started.process.get(), &code))
        code = 1;
    return code == 0 ? 0 : 1;
}

}  // namespace tamsel
