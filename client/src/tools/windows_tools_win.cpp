/*
 * Gives the tool layer its Windows side: registry value access, running a named program, shell
 * refresh and Explorer restart, process listing, ending, closing and waiting, window snapping and
 * desktop keys, wallpaper, temp and recycle bin clearing, and machine facts. Every helper sits in
 * an anonymous namespace and holds no state between calls; each opens the handles it needs and
 * lets the Unique wrappers release them on return. systemWindowsToolPort is the only way out: it
 * fills a WindowsToolPort of function slots, so callers reach this code only through that struct.
 */
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>

#include "base/case_fold.h"
#include "base/command_runner_win.h"
#include "base/handles_win.h"
#include "base/log.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/cleanup_win.h"
#include "maintenance/delete_guard_win.h"
#include "maintenance/power_plans_win.h"
#include "maintenance/uninstall_win.h"
#include "tools/windows_tools.h"

namespace tamsel {
namespace {

// Any value other than localMachine maps to HKEY_CURRENT_USER.
HKEY rootKey(RegRoot root) { return root == RegRoot::localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Returns nullopt when the key or value can't be opened or read; the value's type is passed back
// untouched with its raw bytes.
std::optional<RegistryValue> readValue(RegRoot root, const std::string& subKey, const std::string& name) {
    UniqueRegKey key;
    if (RegOpenKeyExW(rootKey(root), utf8ToWide(subKey).c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    const std::wstring valueName = utf8ToWide(name);
    for (int attempt = 0; attempt < 3; ++attempt) {  // the value may grow between the two queries
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        RegistryValue value;
        value.type = type;
        value.bytes.resize(size);
        DWORD got = size;
        LONG r = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(value.bytes.data()), &got);
        // ERROR_MORE_DATA means the value grew after the size query, so the loop asks for the size
        // again; after three such rounds the read gives up.
        if (r == ERROR_MORE_DATA) continue;
        if (r != ERROR_SUCCESS) return std::nullopt;
        value.type = type;
        // got can be smaller than size if the value shrank in between, so only the bytes actually
        // written are kept.
        value.bytes.resize(std::min<std::size_t>(got, value.bytes.size()));
        return value;
    }
    return std::nullopt;
}

// RegCreateKeyExW creates any missing subkeys, so a write to a new path succeeds; openFailed and
// writeFailed tell the key step from the value step.
RegWrite writeValue(RegRoot root, const std::string& subKey, const std::string& name, const RegistryValue& value) {
    UniqueRegKey key;
    if (RegCreateKeyExW(rootKey(root), utf8ToWide(subKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return RegWrite::openFailed;
    LONG r = RegSetValueExW(key.get(), utf8ToWide(name).c_str(), 0, value.type,
                            reinterpret_cast<const BYTE*>(value.bytes.data()), static_cast<DWORD>(value.bytes.size()));
    return r == ERROR_SUCCESS ? RegWrite::done : RegWrite::writeFailed;
}

// Deleting is idempotent: a missing key or a missing value both count as done.
RegWrite removeValue(RegRoot root, const std::string& subKey, const std::string& name) {
    UniqueRegKey key;
    LONG opened = RegOpenKeyExW(rootKey(root), utf8ToWide(subKey).c_str(), 0, KEY_SET_VALUE, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) return RegWrite::done;  // no key, so no value either
    if (opened != ERROR_SUCCESS) return RegWrite::openFailed;
    LONG r = RegDeleteValueW(key.get(), utf8ToWide(name).c_str());
    return (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) ? RegWrite::done : RegWrite::writeFailed;
}

std::optional<std::vector<std::string>> valueNames(RegRoot root, const std::string& subKey) {
    UniqueRegKey key;
    if (RegOpenKeyExW(rootKey(root), utf8ToWide(subKey).c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[257];
        // length is in characters and includes room for the terminator; on success it holds the
        // name's length without it, which is why the view uses it.
        DWORD length = 257;
        LONG r = RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        // An entry that fails for any other reason is skipped and enumeration goes on at the next
        // index.
        if (r != ERROR_SUCCESS) continue;
        names.push_back(wideToUtf8(std::wstring_view(name, length)));
    }
    return names;
}

// winget is located through its own lookup, every other name as a system program; an empty or
// nonexistent path yields a default-constructed result without starting anything.
ProgramResult runProgram(const ProgramCall& call) {
    std::wstring program = call.program == "winget" ? wingetProgramPath() : systemProgramPath(utf8ToWide(call.program));
    if (program.empty() || GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    ProgramRun run = runProgramCapture(program, call.args, call.timeoutMs);
    return {run.started, run.exitCode, std::move(run.output)};
}

void broadcastSettingChange(const char* area) {
    std::wstring text = utf8ToWide(area);
    // With SMTO_ABORTIFHUNG and 500 ms, a hung top-level window can't stall the broadcast.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                        500, nullptr);
}

// Returns false only when the snapshot can't be taken; visit then is never called. dwSize must be
// set before Process32FirstW.
template <typename Visit>
bool eachProcess(Visit visit) {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        visit(entry);
    return true;
}

std::vector<DWORD> explorerProcesses() {
    std::vector<DWORD> ids;
    eachProcess([&](const PROCESSENTRY32W& e) {
        // Case-insensitive match on the image name, so every Explorer process is collected.
        if (equalsNoCase(e.szExeFile, L"explorer.exe")) ids.push_back(e.th32ProcessID);
    });
    return ids;
}

// Ends every Explorer and starts %WINDIR%\explorer.exe again, with no shell
// in between and no handle of ours passed down. Windows usually restarts the
// shell by itself once it is gone; a second one started then would open a
// folder window, so one is started only when none came back.
bool restartExplorer() {
    std::vector<UniqueHandle> ended;
    for (DWORD id : explorerProcesses()) {
        // SYNCHRONIZE is needed for the wait below; processes that can't be opened or ended are
        // simply not waited for.
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (process && TerminateProcess(process.get(), 0)) ended.push_back(std::move(process));
    }
    // Up to 5 s per ended process for it to actually exit.
    for (auto& process : ended) WaitForSingleObject(process.get(), 5000);
    // Polls for up to 20 × 100 ms = 2 s for Windows to bring the shell back by itself; skipped
    // when nothing was ended.
    for (int wait = 0; wait < 20 && !ended.empty(); ++wait) {
        if (!explorerProcesses().empty()) return true;
        Sleep(100);
    }
    // A last check before starting one, which also returns when an Explorer was still running
    // without having been ended here.
    if (!explorerProcesses().empty()) return true;
    std::wstring program = joinPath(windowsDirectory(), L"explorer.exe");
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        logEvent("windows tools", "could not start Explorer again", GetLastError());
        return false;
    }
    OwnedProcess started(pi);
    return true;
}

// nullopt only when the snapshot fails; with withMemory each process is opened for limited
// information, and where the open or query fails (for instance a protected process) workingSet
// keeps its default.
std::optional<std::vector<ProcessEntry>> listProcesses(bool withMemory) {
    std::vector<ProcessEntry> list;
    bool ok = eachProcess([&](const PROCESSENTRY32W& e) {
        ProcessEntry p;
        p.pid = e.th32ProcessID;
        p.exeName = wideToUtf8(e.szExeFile);
        if (withMemory) {
            UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
            PROCESS_MEMORY_COUNTERS counters{};
            if (process && K32GetProcessMemoryInfo(process.get(), &counters, sizeof(counters)))
                p.workingSet = counters.WorkingSetSize;
        }
        list.push_back(std::move(p));
    });
    if (!ok) return std::nullopt;
    return list;
}

bool terminateProcess(std::uint32_t pid) {
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    // Exit code 0; false when the process can't be opened or ended.
    return process && TerminateProcess(process.get(), 0);
}

// Posts a close to each visible, unowned top-level window of pid: what its
// close box does.
bool closeProcessWindows(std::uint32_t pid) {
    // The callback is a captureless lambda, so its state travels through the LPARAM.
    struct Search {
        DWORD pid;
        bool found;
    } search{pid, false};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // Skips other processes' windows, hidden ones and owned windows such as dialogs, which
            // close with their owner.
            if (owner != s->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
            // The taskbar and the desktop are the shell's, not a document: a
            // close there would offer to shut the machine down.
            wchar_t cls[64] = {};
            GetClassNameW(window, cls, 64);
            for (const wchar_t* shell : {L"Shell_TrayWnd", L"Shell_SecondaryTrayWnd", L"Progman", L"WorkerW"})
                if (lstrcmpW(cls, shell) == 0) return TRUE;
            // found only says a close was posted; PostMessageW doesn't wait, so the window may
            // still be open or ask to save.
            if (PostMessageW(window, WM_CLOSE, 0, 0)) s->found = true;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A bounded wait on each process's handle, all of them within one deadline.
std::vector<std::uint32_t> waitForExit(const std::vector<std::uint32_t>& pids, std::uint32_t timeoutMs) {
    // One deadline for the whole list: with 3000 ms, if the first process takes 2500 ms the next
    // gets at most 500, and once the deadline has passed the rest are only polled with a zero
    // wait.
    const ULONGLONG until = GetTickCount64() + timeoutMs;
    std::vector<std::uint32_t> running;
    for (std::uint32_t pid : pids) {
        UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (!process) {
            // No such process is one that ended; one we may not watch is not.
            if (GetLastError() != ERROR_INVALID_PARAMETER) running.push_back(pid);
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < until ? static_cast<DWORD>(until - now) : 0;
        if (WaitForSingleObject(process.get(), left) != WAIT_OBJECT_0) running.push_back(pid);
    }
    return running;
}

SnapOutcome snapForeground(const std::string& position) {
    HWND window = GetForegroundWindow();
    if (!window) return SnapOutcome::noWindow;
    // maximize and minimize act on the window directly; any other position is computed by snapRect
    // from the monitor's work area, which leaves out the taskbar.
    if (position == "maximize") {
        ShowWindow(window, SW_MAXIMIZE);
        return SnapOutcome::done;
    }
    if (position == "minimize") {
        ShowWindow(window, SW_MINIMIZE);
        return SnapOutcome::done;
    }
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) return SnapOutcome::noWindow;
    ScreenRect area{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    ScreenRect r = snapRect(area, position);
    // Restoring first takes the window out of the maximized or minimized state, so the new
    // rectangle is what it shows.
    ShowWindow(window, SW_RESTORE);
    // SetWindowPos wants width and height, so they are derived from the rectangle; SWP_NOACTIVATE
    // leaves focus where it is.
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return SnapOutcome::done;
}

void sendDesktopKeys(std::uint16_t virtualKey) {
    INPUT inputs[6] = {};
    // Win and Ctrl go down, then the key, then all three come up in reverse order, sent as one
    // SendInput batch so no other input interleaves; this is the Win+Ctrl+key chord, as used to
    // switch virtual desktops with an arrow key.
    const WORD keys[6] = {VK_LWIN, VK_CONTROL, virtualKey, virtualKey, VK_CONTROL, VK_LWIN};
    for (int i = 0; i < 6; ++i) {
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wVk = keys[i];
        if (i >= 3) inputs[i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    SendInput(6, inputs, sizeof(INPUT));
}

// The canonical path is returned only when it names something that exists and is not a directory.
std::optional<std::string> existingFile(const std::string& path) {
    std::optional<std::wstring> canonical = canonicalPath(utf8ToWide(path), true);
    if (!canonical) return std::nullopt;
    DWORD attributes = GetFileAttributesW(canonical->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return wideToUtf8(*canonical);
}

bool setWallpaper(const std::string& canonical) {
    std::wstring path = utf8ToWide(canonical);
    // SPIF_UPDATEINIFILE keeps the wallpaper across sign-ins and SPIF_SENDCHANGE tells running
    // windows about it.
    return SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, path.data(), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE) != FALSE;
}

// The temp folder is emptied by the cleanup's own walk, behind the deletion
// guard: a TMP pointing at a drive root, the profile or a known folder is
// refused rather than emptied.
TempClear clearTemp() {
    std::wstring temp = currentKnownPlaces().temp;
    // A missing TMP folder is reported before the guard is consulted.
    if (temp.empty() || GetFileAttributesW(temp.c_str()) == INVALID_FILE_ATTRIBUTES) return TempClear::noTempFolder;
    if (!guardFolderToEmpty(temp).ok()) return TempClear::refused;
    // cleared means the walk ran; what it could not delete is not checked here.
    cleanRoots({temp});
    return TempClear::cleared;
}

std::optional<std::uint64_t> recycleBinSize() {
    SHQUERYRBINFO info{};
    info.cbSize = sizeof(info);
    // A null root asks for the recycle bins of all drives together; a negative size is reported as
    // 0.
    if (FAILED(SHQueryRecycleBinW(nullptr, &info))) return std::nullopt;
    return info.i64Size > 0 ? static_cast<std::uint64_t>(info.i64Size) : 0;
}

bool emptyBin() {
    return SUCCEEDED(SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND));
}

std::string processorName() {
    std::optional<RegistryValue> v =
        readValue(RegRoot::localMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString");
    // Only string types are accepted; fewer than 2 bytes cannot hold one UTF-16 unit, so the name
    // is empty.
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ) || v->bytes.size() < 2) return {};
    // The bytes are read as UTF-16 units, so an odd trailing byte is dropped: 11 bytes give 5
    // characters.
    std::wstring text(v->bytes.size() / 2, L'\0');
    std::copy_n(v->bytes.data(), text.size() * 2, reinterpret_cast<char*>(text.data()));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (text.size() > 255) text.resize(255);
    return wideToUtf8(text);
}

std::uint32_t logicalProcessors() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

std::optional<MemoryStatus> memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    // dwMemoryLoad is the percentage of physical memory in use, 0 to 100.
    return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys, status.dwMemoryLoad};
}

std::vector<DriveSpace> fixedDrives() {
    std::vector<DriveSpace> drives;
    DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        // Bit i of the mask stands for drive letter 'A' + i: a mask of 0b1100 gives C and D.
        if (!(mask & (1u << i))) continue;
        wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
        if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
        ULARGE_INTEGER available{}, total{}, free{};
        if (!GetDiskFreeSpaceExW(root, &available, &total, &free)) continue;
        // free is the total free bytes on the volume, not the amount this user may use.
        drives.push_back({static_cast<char>('A' + i), free.QuadPart, total.QuadPart});
    }
    return drives;
}

}  // namespace

WindowsToolPort systemWindowsToolPort() {
    WindowsToolPort p;
    // Each braced list fills its group's slots in declaration order, so reordering a group's
    // members means reordering its list here.
    p.registry = {readValue, writeValue, removeValue, valueNames};
    p.run = runProgram;
    p.powercfg = systemPowercfg();
    p.powercfgPresent = systemPowercfgPresent;
    p.shell = {broadcastSettingChange, restartExplorer};
    p.processes = {listProcesses, terminateProcess, closeProcessWindows, waitForExit};
    p.desktop = {snapForeground, sendDesktopKeys, existingFile, setWallpaper};
    p.files = {clearTemp, recycleBinSize, emptyBin};
    p.system = {processIsElevated, processorName, logicalProcessors, memory, fixedDrives, enumUninstallEntries,
                [](std::uint32_t ms) { Sleep(ms); }};
    return p;
}

}  // namespace tamsel
