#pragma once
#include <functional>
#include <vector>

#include "base/command_runner.h"

namespace tamsel {

// "<system folder>\cmd.exe /c <command>", the command placed as it stands.
// timeoutMs bounds the whole run, reading included; a process still running
// then is left running and reports 259. exitCode is written only when the
// process was started. The bytes the process wrote, unconverted, up to the
// first 4096-byte piece that reaches the cap (the rest is read and dropped);
// "" when nothing could be started.
std::string runCommandCapture(const std::wstring& command, std::uint32_t timeoutMs, std::uint32_t* exitCode = nullptr);

// runCommandCapture's output, converted to UTF-8 for JSON and logs.
std::string runCommandCaptureUtf8(const std::wstring& command, std::uint32_t timeoutMs,
                                  std::uint32_t* exitCode = nullptr);

// How a streamed command reports while it runs.
struct CommandStream {
    // UTF-8 text as it arrives, never cut inside a character.
    std::function<void(std::string_view text)> onOutput;
    // Given, once the command runs, a function that ends it and every program
    // it started (exit code 1); given an empty function before that one stops
    // being valid.
    std::function<void(std::function<void()> stop)> onStoppable;
};

// "<system folder>\cmd.exe /c <command>" with no time limit, its output
// handed on piece by piece as it comes (UTF-16 output, as sfc writes, is read
// as such). The command and everything it starts run in one job object: a
// stop ends them all, and so does the end of this process while they run;
// what the command leaves running when it ends by itself keeps running.
// The command's exit code, -1 when it could not be started, 259 (still
// active) when it could not be read.
int runCommandStream(const std::wstring& command, const CommandStream& stream);

// The full path of a program in the system folder ("" when unknown).
std::wstring systemProgramPath(std::wstring_view relative);
// winget.exe of the user's LocalAppData (Microsoft\WindowsApps), where its
// installer puts it; "" when that folder is unknown.
std::wstring wingetProgramPath();

// What one bounded run of a program gave.
struct ProgramRun {
    bool started = false;
    bool timedOut = false;        // it was still running at the deadline and was ended
    std::uint32_t exitCode = 1;   // meaningful when started
    std::string output;           // the bytes it wrote, unconverted, capped as runCommandCapture caps them
};

// Starts program (a full path; no shell in between) hidden, each argument
// quoted by the Windows rules, its standard output and error captured.
// timeoutMs bounds the whole run: at the deadline the program and everything
// it started are ended, and so they are when it ends first (one kill-on-close
// job holds them all), so nothing it started outlives the call.
ProgramRun runProgramCapture(const std::wstring& program, const std::vector<std::string>& utf8Args,
                             std::uint32_t timeoutMs);

// Console output as UTF-8: UTF-16 as a redirected sfc writes it, UTF-8, or
// the console code page.
std::string consoleOutputToUtf8(std::string_view bytes);

// Whether this process runs elevated: what needs an administrator then runs
// in place rather than through the elevation prompt.
bool processIsElevated();

}  // namespace tamsel
