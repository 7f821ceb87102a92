#pragma once
// What the WinHTTP transport shows its tests: where a request's handle may be
// closed under it, and how many request records are still held.
#include <cstddef>
#include <functional>

#include "base/seam.h"

namespace tamsel {

// Runs on a request's thread once the request's status callback is in place,
// before its first call; nothing by default. `closeRequest` closes the
// request's handle as its caller does when it stops waiting at its deadline
// (a test closes it there).
using RequestArmedPort = std::function<void(const std::function<void()>& closeRequest)>;
Seam<RequestArmedPort>& requestArmedSeam();

// Request records alive: each lives until its handle's last callback, and
// goes with it.
std::size_t requestRecordsLive();

}  // namespace tamsel
