#pragma once
// Helpers the desktop tools share on Windows: opening through the shell on a
// worker thread, and finding and raising another program's window.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace tamsel {

inline constexpr std::uint32_t kShellOpenLimitMs = 30000;

// What the shell-open worker works on; shared between the caller and the
// worker, so a worker still waiting on the shell after the caller gave up
// keeps it alive.
struct ShellOpenJob {
    std::wstring verb;
    std::wstring file;
    std::atomic<bool> succeeded{false};
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
};

// Enters its own apartment, asks the shell to open job.file with job.verb
// (no UI, completed before it returns) and records whether it accepted.
void shellOpenWorker(ShellOpenJob& job);

// shellOpenWorker on a new thread, waited for at most limitMs: true when the
// shell accepted. A shell that has not answered by then gets false and its
// worker is left to finish on its own.
bool shellOpenAsync(const std::wstring& file, const std::wstring& verb, std::uint32_t limitMs = kShellOpenLimitMs);

// The first visible top-level window, in z-order, whose title holds text
// (any case; an empty text matches any titled window). Windows of this
// process (the overlays, the status display) are passed over: no request
// means them.
HWND findWindowByTitle(const std::wstring& text);

// Restores a minimised window and makes it the foreground window, borrowing
// the current foreground thread's input for the call when it is another's.
void bringWindowToFront(HWND window);

}  // namespace tamsel
