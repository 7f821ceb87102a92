#pragma once
// The system's media sessions (Windows.Media.Control), reached through the
// Windows Runtime's binary interface (winrt_win.h): the session manager's
// current session, what its player is doing, and the commands it takes.
#include "tools/desktop_tools.h"
#include "tools/winrt_win.h"

namespace tamsel {

inline constexpr DWORD kMediaSessionWaitMs = 5000;

// The current session for one command. unavailable where the runtime or the
// session manager's class is missing (Windows before 1809, Wine); failed when
// the manager or the session did not answer within kMediaSessionWaitMs. The
// access keeps the apartment and the session until it is dropped, on the
// thread that opened it.
MediaSessionAccess openMediaSession();

}  // namespace tamsel
