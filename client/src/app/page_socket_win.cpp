#include "app/page_socket.h"

#include <winsock2.h>
#include <windows.h>

namespace tamsel {

bool pageSocketMakeBlocking(PageSocketHandle socket) {
    u_long nonBlocking = 0;
    return ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &nonBlocking) == 0;
}

long pageSocketReceive(PageSocketHandle socket, char* buf, std::size_t size) {
    int want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    int n = recv(static_cast<SOCKET>(socket), buf, want, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

bool pageSocketSendAll(PageSocketHandle socket, std::string_view head, std::string_view body) {
    while (!head.empty() || !body.empty()) {
        WSABUF parts[2] = {{static_cast<ULONG>(head.size()), const_cast<char*>(head.data())},
                           {static_cast<ULONG>(body.size()), const_cast<char*>(body.data())}};
        DWORD sent = 0;
        if (WSASend(static_cast<SOCKET>(socket), head.empty() ? parts + 1 : parts, head.empty() ? 1 : 2, &sent, 0,
                    nullptr, nullptr) != 0 ||
            sent == 0)
            return false;
        std::size_t fromHead = sent < head.size() ? sent : head.size();
        head.remove_prefix(fromHead);
        body.remove_prefix(sent - fromHead);
    }
    return true;
}

void pageSocketShutdown(PageSocketHandle socket) {
    shutdown(static_cast<SOCKET>(socket), SD_BOTH);
    // A receive or send already waiting in another thread is not ended by
    // the shutdown alone: its wait is cancelled.
    CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

}  // namespace tamsel
