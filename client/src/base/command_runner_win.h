#pragma once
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

// The full path of a program in the system folder ("" when unknown).
std::wstring systemProgramPath(std::wstring_view relative);

}  // namespace tamsel
