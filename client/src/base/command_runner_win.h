#pragma once
#include <functional>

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

}  // namespace tamsel
