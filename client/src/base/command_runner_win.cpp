#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/command_runner_win.h"
#include "base/text.h"
#include "base/text_win.h"

namespace tamsel {

std::wstring systemProgramPath(std::wstring_view relative) {
    std::wstring folder(MAX_PATH, L'\0');
    UINT n = GetSystemDirectoryW(folder.data(), MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    folder.resize(n);
    return joinPath(folder, relative);
}

namespace {

// Starts the program with only `inherit` passed down, so a command started on
// one thread never holds another thread's pipe open.
bool startWithOnly(const std::wstring& program, std::wstring commandLine, HANDLE inherit, PROCESS_INFORMATION& pi) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = inherit;
    si.StartupInfo.hStdError = inherit;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    bool haveList = size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size);
    DWORD flags = CREATE_NO_WINDOW;
    if (haveList && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherit, sizeof(inherit),
                                              nullptr, nullptr)) {
        si.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        si.StartupInfo.cb = sizeof(STARTUPINFOW);
    }
    BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                  &si.StartupInfo, &pi);
    if (haveList) DeleteProcThreadAttributeList(list);
    return started != FALSE;
}

std::string fromOemCodePage(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 0x7fffffffu) return "";
    UINT cp = GetConsoleOutputCP();
    if (cp == 0) cp = GetOEMCP();
    int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return "";
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return wideToUtf8(wide);
}

}  // namespace

std::string runCommandCapture(const std::wstring& command, std::uint32_t timeoutMs, std::uint32_t* exitCode) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return "";
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::wstring cmd = systemProgramPath(L"cmd.exe");
    PROCESS_INFORMATION pi{};
    if (cmd.empty() || !startWithOnly(cmd, L"\"" + cmd + L"\" /c " + command, writeEnd, pi)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return "";
    }
    CloseHandle(writeEnd);

    // Reading is bounded by the same limit as the wait: a command that hands
    // its output handle to a program that keeps running (a restarted shell)
    // never closes the pipe. Anonymous pipes have no overlapped reads, so the
    // pipe is polled with short, growing pauses.
    std::string output;
    char buffer[4096];
    DWORD pause = 1;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // every writer closed
        if (available > 0) {
            DWORD got = 0;
            if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof(buffer)), &got, nullptr) || got == 0)
                break;
            // Past the cap the rest is read and dropped, so the command is not
            // left blocked on a full pipe until the limit and can end normally.
            if (output.size() < kCommandOutputCap) output.append(buffer, got);
            pause = 1;
            continue;
        }
        // The command has ended and left nothing unread: what a program it
        // started writes later is not its output.
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
        if (GetTickCount64() >= deadline) break;
        Sleep(pause);
        pause = std::min<DWORD>(pause * 2, 16);
    }
    ULONGLONG now = GetTickCount64();
    WaitForSingleObject(pi.hProcess, now >= deadline ? 0 : static_cast<DWORD>(deadline - now));
    if (exitCode) {
        DWORD code = STILL_ACTIVE;
        if (!GetExitCodeProcess(pi.hProcess, &code)) code = STILL_ACTIVE;
        *exitCode = code;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    return output;
}

std::string runCommandCaptureUtf8(const std::wstring& command, std::uint32_t timeoutMs, std::uint32_t* exitCode) {
    return commandOutputToUtf8(runCommandCapture(command, timeoutMs, exitCode), fromOemCodePage);
}

}  // namespace tamsel
