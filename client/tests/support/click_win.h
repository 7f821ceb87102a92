#pragma once
// A left click of the mouse at a point of the screen, for the Windows tests.
#include <windows.h>

namespace tamsel::test {

// The press and the release carry the point themselves: a press sent after
// SetCursorPos lands wherever the system's pointer is by then, and a busy
// machine can deliver a late pointer move in between. False when the system
// did not take both events.
inline bool clickAt(POINT p) {
    SetCursorPos(p.x, p.y);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0) return false;
    INPUT click[2] = {};
    for (INPUT& in : click) {
        in.type = INPUT_MOUSE;
        // Absolute places run from 0 to 65535 across the main screen.
        in.mi.dx = static_cast<LONG>((p.x * 65536LL + width / 2) / width);
        in.mi.dy = static_cast<LONG>((p.y * 65536LL + height / 2) / height);
    }
    click[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP;
    return SendInput(2, click, sizeof(INPUT)) == 2;
}

}  // namespace tamsel::test
