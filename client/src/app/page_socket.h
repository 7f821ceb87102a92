#pragma once
// Plain calls on the page's socket, once its handshake is done: the host's
// reader thread receives, and whichever thread has a frame to send writes it
// itself. Under Wine a call that finds its data (or room) at once stays in
// the process, where the I/O library's overlapped operations and their
// completion port each add trips through the Wine server. The socket does
// not block: these calls wait for it themselves, so that a receive can look
// again and again for a moment before it waits. The calls are safe from two
// threads at once (one receiving, one sending), as the system's socket calls
// are.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamsel {

using PageSocketHandle = std::uintptr_t;  // a SOCKET on Windows, a descriptor elsewhere

// Puts the socket in non-blocking mode, which the calls below expect.
bool pageSocketMakeNonBlocking(PageSocketHandle socket);
// Bytes read into buf (> 0), 0 at the end of the stream, < 0 on an error.
// Until tryUntil it looks at the socket again each time it finds nothing,
// and only then waits: under Wine the wait and the wake-up after it cost
// about a quarter of a millisecond more than a look that finds the bytes.
long pageSocketReceive(PageSocketHandle socket, char* buf, std::size_t size,
                       std::chrono::steady_clock::time_point tryUntil = {});
// Sends head then body, all of it, waiting for room as needed; false once
// the connection fails or is shut down.
bool pageSocketSendAll(PageSocketHandle socket, std::string_view head, std::string_view body);
// Ends both directions: a receive or send waiting in another thread returns.
void pageSocketShutdown(PageSocketHandle socket);

}  // namespace tamsel
