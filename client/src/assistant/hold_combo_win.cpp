#include <windows.h>

#include "assistant/hold_combo.h"

namespace tamsel {

HoldKeyboardPort platformHoldKeyboard() {
    HoldKeyboardPort k;
    k.isDown = [](std::int32_t vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; };
    k.sendCtrlPair = [] {
        INPUT in[2] = {};
        in[0].type = INPUT_KEYBOARD;
        in[0].ki.wVk = VK_CONTROL;
        in[1].type = INPUT_KEYBOARD;
        in[1].ki.wVk = VK_CONTROL;
        in[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, in, sizeof(INPUT));
    };
    k.nowMs = [] { return static_cast<std::uint64_t>(GetTickCount64()); };
    // A plain Sleep: under Wine a timed condition wait costs this thread about
    // twice as much at 64 polls a second, and a stop waits at most one poll.
    k.sleep = [](std::stop_token, std::uint32_t ms) { Sleep(ms); };
    return k;
}

}  // namespace tamsel
