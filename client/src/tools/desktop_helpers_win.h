#pragma once
// Helpers the desktop tools share on Windows: opening through the shell on an
// owned thread, and finding and raising another program's window.
#include <windows.h>

#include <cstdint>
#include <string>

namespace tamsel {

inline constexpr std::uint32_t kShellOpenLimitMs = 30000;

// Enters its own apartment, asks the shell to open file with verb (no UI,
// completed before it returns); true when the shell accepted.
bool shellOpenNow(const std::wstring& file, const std::wstring& verb);

// shellOpenNow on an owned thread, waited for at most limitMs: true when the
// shell accepted. A shell that has not answered by then (or a quit) gets
// false; the call keeps its own copies and ends on its own, and the owner
// waits for it at quit.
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
