#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "base/command_line.h"
#include "base/command_runner_win.h"
#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "base/log.h"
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
bool startWithOnly(const std::wstring& program, std::wstring commandLine, HANDLE inherit, DWORD extraFlags,
                   PROCESS_INFORMATION& pi) {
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
    DWORD flags = CREATE_NO_WINDOW | extraFlags;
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

UINT consoleCodePage() {
    UINT cp = GetConsoleOutputCP();
    return cp == 0 ? GetOEMCP() : cp;
}

bool oemLeadByte(unsigned char b) { return IsDBCSLeadByteEx(consoleCodePage(), b) != FALSE; }

std::string fromOemCodePage(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 0x7fffffffu) return "";
    const UINT cp = consoleCodePage();
    int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return "";
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return wideToUtf8(wide);
}

// Reads the pipe until every writer has closed it, or the process has ended
// and left nothing unread (what a program it started writes later is not its
// output), or the deadline, when there is one, has passed. Anonymous pipes
// have no overlapped reads, so the pipe is polled with short, growing pauses:
// a command that hands its output handle to a program that keeps running (a
// restarted shell) never closes the pipe.
void readPipe(HANDLE readEnd, HANDLE process, std::optional<ULONGLONG> deadline,
              const std::function<void(const char*, DWORD)>& onBytes) {
    char buffer[4096];
    DWORD pause = 1;
    bool ended = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // every writer closed
        if (available > 0) {
            DWORD got = 0;
            if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof(buffer)), &got, nullptr) || got == 0)
                break;
            onBytes(buffer, got);
            pause = 1;
            continue;
        }
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            // What it wrote just before it ended can arrive after the peek
            // above: look once more now that it has surely all been written.
            if (ended) break;
            ended = true;
            continue;
        }
        if (deadline && GetTickCount64() >= *deadline) break;
        Sleep(pause);
        pause = std::min<DWORD>(pause * 2, 16);
    }
}

// A job object that ends every process in it when its last handle closes.
UniqueHandle makeKillOnCloseJob() {
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        job.reset();
    return job;
}

// A pipe whose read end stays here and whose write end the command inherits.
bool makeOutputPipe(UniqueHandle& readEnd, UniqueHandle& writeEnd) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    if (!CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0)) {
        logEvent("command runner", "could not make the output pipe", GetLastError());
        return false;
    }
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    return true;
}

// cmd.exe /c command, its output into writeEnd; false (and a log line) when
// it could not be started.
bool startCommand(const std::wstring& command, HANDLE writeEnd, DWORD extraFlags, PROCESS_INFORMATION& pi) {
    std::wstring cmd = systemProgramPath(L"cmd.exe");
    if (cmd.empty()) {
        logEvent("command runner", "no system folder to find cmd.exe in", GetLastError());
        return false;
    }
    if (!startWithOnly(cmd, L"\"" + cmd + L"\" /c " + command, writeEnd, extraFlags, pi)) {
        logEvent("command runner", "could not start cmd.exe", GetLastError());
        return false;
    }
    return true;
}

}  // namespace

std::string runCommandCapture(const std::wstring& command, std::uint32_t timeoutMs, std::uint32_t* exitCode) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    UniqueHandle readEnd, writeEnd;
    if (!makeOutputPipe(readEnd, writeEnd)) return "";
    PROCESS_INFORMATION pi{};
    if (!startCommand(command, writeEnd.get(), 0, pi)) return "";
    OwnedProcess started(pi);
    // Only the command holds the write end now: the pipe closes when it ends.
    writeEnd.reset();

    // Reading is bounded by the same limit as the wait.
    std::string output;
    readPipe(readEnd.get(), pi.hProcess, deadline, [&](const char* bytes, DWORD got) {
        // Past the cap the rest is read and dropped, so the command is not
        // left blocked on a full pipe until the limit and can end normally.
        if (output.size() < kCommandOutputCap) output.append(bytes, got);
    });
    ULONGLONG now = GetTickCount64();
    WaitForSingleObject(pi.hProcess, now >= deadline ? 0 : static_cast<DWORD>(deadline - now));
    if (exitCode) {
        DWORD code = STILL_ACTIVE;
        if (!GetExitCodeProcess(pi.hProcess, &code)) code = STILL_ACTIVE;
        *exitCode = code;
    }
    return output;
}

int runCommandStream(const std::wstring& command, const CommandStream& stream) {
    UniqueHandle readEnd, writeEnd;
    if (!makeOutputPipe(readEnd, writeEnd)) return -1;
    PROCESS_INFORMATION pi{};
    // Started suspended so that it is in the job before it can start anything.
    if (!startCommand(command, writeEnd.get(), CREATE_SUSPENDED, pi)) return -1;
    OwnedProcess started(pi);
    writeEnd.reset();
    UniqueHandle ownedJob = makeKillOnCloseJob();
    if (ownedJob && !AssignProcessToJobObject(ownedJob.get(), pi.hProcess)) ownedJob.reset();
    HANDLE job = ownedJob.get();
    ResumeThread(pi.hThread);

    // Whatever happens below, the stop is withdrawn before the handles it
    // uses are closed: declared after their owners, this runs first.
    struct Cleanup {
        const CommandStream& stream;
        HANDLE job;
        bool finished = false;
        ~Cleanup() {
            if (stream.onStoppable) stream.onStoppable({});
            // Programs the command meant to leave running (a restarted
            // Explorer) stay; after a stop or a failure nothing does.
            if (job && finished) {
                JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
                SetInformationJobObject(job, JobObjectExtendedLimitInformation, &none, sizeof(none));
            }
        }
    } cleanup{stream, job, false};

    if (stream.onStoppable) {
        stream.onStoppable([job, process = pi.hProcess] {
            if (job) {
                TerminateJobObject(job, 1);
            } else {
                TerminateProcess(process, 1);
            }
        });
    }
    CommandOutputDecoder decoder(fromOemCodePage, oemLeadByte);
    auto hand = [&](const std::string& text) {
        if (!text.empty() && stream.onOutput) stream.onOutput(text);
    };
    readPipe(readEnd.get(), pi.hProcess, std::nullopt,
             [&](const char* bytes, DWORD got) { hand(decoder.decode(std::string_view(bytes, got))); });
    hand(decoder.finish());
    WaitForSingleObject(pi.hProcess, INFINITE);
    // An exit code that cannot be read is no success.
    DWORD code = STILL_ACTIVE;
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = STILL_ACTIVE;
    cleanup.finished = true;
    return static_cast<int>(code);
}

std::wstring wingetProgramPath() {
    std::wstring local = knownFolderPath(FOLDERID_LocalAppData);
    return local.empty() ? std::wstring() : joinPath(local, L"Microsoft\\WindowsApps\\winget.exe");
}

ProgramRun runProgramCapture(const std::wstring& program, const std::vector<std::string>& utf8Args,
                             std::uint32_t timeoutMs) {
    ProgramRun run;
    if (program.empty()) return run;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const auto& arg : utf8Args) commandLine += L" " + utf8ToWide(quoteWindowsArgument(arg));
    UniqueHandle readEnd, writeEnd;
    if (!makeOutputPipe(readEnd, writeEnd)) return run;
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so nothing it starts escapes the job.
    if (!startWithOnly(program, commandLine, writeEnd.get(), CREATE_SUSPENDED, pi)) {
        logEvent("command runner", "could not start a program", GetLastError());
        return run;
    }
    OwnedProcess started(pi);
    writeEnd.reset();
    UniqueHandle job = makeKillOnCloseJob();
    if (job && !AssignProcessToJobObject(job.get(), pi.hProcess)) job.reset();
    ResumeThread(pi.hThread);
    run.started = true;

    readPipe(readEnd.get(), pi.hProcess, deadline, [&](const char* bytes, DWORD got) {
        if (run.output.size() < kCommandOutputCap) run.output.append(bytes, got);
    });
    ULONGLONG now = GetTickCount64();
    if (WaitForSingleObject(pi.hProcess, now >= deadline ? 0 : static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
        run.timedOut = true;
        if (job) {
            TerminateJobObject(job.get(), 1);
        } else {
            TerminateProcess(pi.hProcess, 1);
        }
        WaitForSingleObject(pi.hProcess, 5000);
    }
    DWORD code = 1;
    if (!GetExitCodeProcess(pi.hProcess, &code) || code == STILL_ACTIVE) code = 1;
    run.exitCode = run.timedOut ? 1 : code;
    return run;
}

std::string consoleOutputToUtf8(std::string_view bytes) {
    CommandOutputDecoder decoder(fromOemCodePage);
    std::string text = decoder.decode(bytes);
    return text + decoder.finish();
}

std::string runCommandCaptureUtf8(const std::wstring& command, std::uint32_t timeoutMs, std::uint32_t* exitCode) {
    return commandOutputToUtf8(runCommandCapture(command, timeoutMs, exitCode), fromOemCodePage);
}

bool processIsElevated() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
           elevation.TokenIsElevated != 0;
}

}  // namespace tamsel
