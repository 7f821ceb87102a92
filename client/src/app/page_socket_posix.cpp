#include "app/page_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace tamsel {

bool pageSocketMakeBlocking(PageSocketHandle socket) {
    int fd = static_cast<int>(socket);
    int flags = fcntl(fd, F_GETFL, 0);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

long pageSocketReceive(PageSocketHandle socket, char* buf, std::size_t size) {
    for (;;) {
        ssize_t n = recv(static_cast<int>(socket), buf, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool pageSocketSendAll(PageSocketHandle socket, std::string_view head, std::string_view body) {
    while (!head.empty() || !body.empty()) {
        iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
        msghdr msg{};
        msg.msg_iov = head.empty() ? parts + 1 : parts;
        msg.msg_iovlen = head.empty() ? 1 : 2;
        ssize_t n = sendmsg(static_cast<int>(socket), &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        std::size_t sent = static_cast<std::size_t>(n);
        std::size_t fromHead = sent < head.size() ? sent : head.size();
        head.remove_prefix(fromHead);
        body.remove_prefix(sent - fromHead);
    }
    return true;
}

void pageSocketShutdown(PageSocketHandle socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }

}  // namespace tamsel
