#pragma once
// Runs one command line through cmd.exe without a window and collects what it
// writes to standard output and standard error.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

constexpr std::size_t kCommandOutputCap = 1048576;  // reading stops at 1 MiB or more

// Portable: the command output as UTF-8. Text that is already valid UTF-8 is
// kept; anything else is taken as the console code page and converted by
// fromCodePage (on Windows: the OEM code page).
std::string commandOutputToUtf8(std::string_view bytes, std::string (*fromCodePage)(std::string_view));

// --- Windows (command_runner_win.cpp) ------------------------------------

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

// The full path of a program in the system folder ("" when unknown).
std::wstring systemProgramPath(std::wstring_view relative);

}  // namespace tamsel
