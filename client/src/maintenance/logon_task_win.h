#pragma once
#include <cstdint>
#include <string>

#include "maintenance/logon_task.h"

namespace tamsel {

inline constexpr std::uint32_t kLogonTaskWaitMs = 20000;

// Runs program with commandLine hidden and waits at most timeoutMs; true
// exactly when it ran to an exit code of 0. A program still running at the
// limit counts as failed and is left running.
bool runProcessAndWait(const std::wstring& program, const std::wstring& commandLine, std::uint32_t timeoutMs);

// Creates (on) or deletes (off) the logon task. True when the task was
// created; always true for off, whatever schtasks reports.
bool setStartWithWindows(bool on);

}  // namespace tamsel
