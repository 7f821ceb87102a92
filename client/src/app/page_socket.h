#pragma once
// Plain blocking calls on the page's socket, once its handshake is done: the
// host's reader thread waits in a receive, and whichever thread has a frame
// to send writes it itself. Under Wine a blocking call that finds its data
// (or room) at once stays in the process, where the I/O library's overlapped
// operations and their completion port each add trips through the Wine
// server. The calls are safe from two threads at once (one receiving, one
// sending), as the system's socket calls are.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamsel {

using PageSocketHandle = std::uintptr_t;  // a SOCKET on Windows, a descriptor elsewhere

// Puts the socket back in blocking mode (the library may have left it not).
bool pageSocketMakeBlocking(PageSocketHandle socket);
// Bytes read into buf (> 0), 0 at the end of the stream, < 0 on an error.
long pageSocketReceive(PageSocketHandle socket, char* buf, std::size_t size);
// Sends head then body, all of it; false once the connection fails.
bool pageSocketSendAll(PageSocketHandle socket, std::string_view head, std::string_view body);
// Ends both directions: a receive or send waiting in another thread returns.
void pageSocketShutdown(PageSocketHandle socket);

}  // namespace tamsel
