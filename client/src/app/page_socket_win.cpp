#include "app/page_socket.h"

#include <winsock2.h>
#include <windows.h>

namespace tamsel {
namespace {

// Wine ends a waiting receive only when its wait is cancelled, and the
// cancel may come just before the wait begins: the slice bounds such a wait,
// and the look after it finds the socket shut down.
constexpr INT kWaitSliceMs = 1000;

bool waitFor(SOCKET socket, SHORT events) {
    WSAPOLLFD p{socket, events, 0};
    return WSAPoll(&p, 1, kWaitSliceMs) != SOCKET_ERROR;
}

}  // namespace

bool pageSocketMakeNonBlocking(PageSocketHandle socket) {
    u_long nonBlocking = 1;
    return ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &nonBlocking) == 0;
}

long pageSocketReceive(PageSocketHandle socket, char* buf, std::size_t size,
                       std::chrono::steady_clock::time_point tryUntil) {
    auto s = static_cast<SOCKET>(socket);
    int want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    for (;;) {
        int n = recv(s, buf, want, 0);
        if (n != SOCKET_ERROR) return n;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
        if (std::chrono::steady_clock::now() < tryUntil) continue;
        if (!waitFor(s, POLLRDNORM)) return -1;
    }
}

bool pageSocketSendAll(PageSocketHandle socket, std::string_view head, std::string_view body) {
    auto s = static_cast<SOCKET>(socket);
    while (!head.empty() || !body.empty()) {
        WSABUF parts[2] = {{static_cast<ULONG>(head.size()), const_cast<char*>(head.data())},
                           {static_cast<ULONG>(body.size()), const_cast<char*>(body.data())}};
        DWORD sent = 0;
        if (WSASend(s, head.empty() ? parts + 1 : parts, head.empty() ? 1 : 2, &sent, 0, nullptr, nullptr) != 0) {
            if (WSAGetLastError() != WSAEWOULDBLOCK || !waitFor(s, POLLWRNORM)) return false;
            continue;
        }
        if (sent == 0) return false;
        std::size_t fromHead = sent < head.size() ? sent : head.size();
        head.remove_prefix(fromHead);
        body.remove_prefix(sent - fromHead);
    }
    return true;
}

void pageSocketShutdown(PageSocketHandle socket) {
    shutdown(static_cast<SOCKET>(socket), SD_BOTH);
    // A receive already waiting in another thread is not ended by the
    // shutdown alone: its wait is cancelled.
    CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

}  // namespace tamsel
