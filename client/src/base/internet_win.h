#pragma once
// The owner of a WinHTTP handle (a session, a connection or a request): the
// one closer for every floor that talks HTTP through WinHTTP. Closing a
// request handle also ends a call blocked on it, which is how a request is
// given up from another thread.
#include <windows.h>
#include <winhttp.h>

#include "base/handles_win.h"

namespace tamsel {

struct InternetHandleTraits {
    static HINTERNET empty() { return nullptr; }
    static bool valid(HINTERNET h) { return h != nullptr; }
    static bool close(HINTERNET h) { return WinHttpCloseHandle(h) != FALSE; }
};
using UniqueInternet = Owned<HINTERNET, InternetHandleTraits>;

}  // namespace tamsel
