#include <windows.h>

#include "tools/media_commands_win.h"

namespace tamsel {
namespace {

constexpr UINT kAppCommandWaitMs = 2000;

short appCommandOf(MediaCommand command) {
    switch (command) {
        case MediaCommand::play: return APPCOMMAND_MEDIA_PLAY;
        case MediaCommand::pause: return APPCOMMAND_MEDIA_PAUSE;
        case MediaCommand::next: return APPCOMMAND_MEDIA_NEXTTRACK;
        case MediaCommand::previous: return APPCOMMAND_MEDIA_PREVIOUSTRACK;
        case MediaCommand::stop: return APPCOMMAND_MEDIA_STOP;
        case MediaCommand::playPause: break;
    }
    return APPCOMMAND_MEDIA_PLAY_PAUSE;
}

}  // namespace

bool sendMediaAppCommand(MediaCommand command) {
    HWND target = GetForegroundWindow();
    if (!target) target = GetShellWindow();
    if (!target) return false;
    // As a key would send it: the command in the high word, no device bits.
    const LPARAM lParam = MAKELPARAM(0, static_cast<WORD>(appCommandOf(command)) | FAPPCOMMAND_KEY);
    DWORD_PTR answer = 0;
    // A hung window is skipped rather than waited on: the executor's thread
    // sends this.
    return SendMessageTimeoutW(target, WM_APPCOMMAND, reinterpret_cast<WPARAM>(target), lParam,
                               SMTO_ABORTIFHUNG | SMTO_NORMAL, kAppCommandWaitMs, &answer) != 0;
}

}  // namespace tamsel
