/*
 * Carries out the page-socket calls on POSIX sockets. Each call tries the system call first; only
 * when it would block does it wait with poll, for at most one slice, then try again. Receiving and
 * sending share nothing but the descriptor.
 */
#include "app/page_socket.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace tamsel {
namespace {

// A shut-down socket wakes its waiters here; the slice only bounds a wait
// that began just after a shut-down, before the next look sees it.
constexpr int kWaitSliceMs = 1000;

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Also true when poll times out or is interrupted, so the caller simply looks again.
bool waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, kWaitSliceMs) >= 0 || errno == EINTR;
}

}  // namespace

bool pageSocketMakeNonBlocking(PageSocketHandle socket) {
    int fd = static_cast<int>(socket);
    int flags = fcntl(fd, F_GETFL, 0);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

long pageSocketReceive(PageSocketHandle socket, char* buf, std::size_t size,
                       std::chrono::steady_clock::time_point tryUntil) {
    int fd = static_cast<int>(socket);
    for (;;) {
        ssize_t n = recv(fd, buf, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (!wouldBlock()) return -1;
        // A default tryUntil, the clock's epoch, is already past, so the call waits at once.
        if (std::chrono::steady_clock::now() < tryUntil) continue;
        if (!waitFor(fd, POLLIN)) return -1;
    }
}

bool pageSocketSendAll(PageSocketHandle socket, std::string_view head, std::string_view body) {
    int fd = static_cast<int>(socket);
    while (!head.empty() || !body.empty()) {
        iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
        msghdr msg{};
        msg.msg_iov = head.empty() ? parts + 1 : parts;
        msg.msg_iovlen = head.empty() ? 1 : 2;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, which would
        // end the process.
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && wouldBlock()) {
            if (!waitFor(fd, POLLOUT)) return false;
            continue;
        }
        if (n <= 0) return false;
        std::size_t sent = static_cast<std::size_t>(n);
        // Example: a 10-byte head, a 100-byte body and 25 bytes sent drop all of the head and 15
        // bytes of the body.
        std::size_t fromHead = sent < head.size() ? sent : head.size();
        head.remove_prefix(fromHead);
        body.remove_prefix(sent - fromHead);
    }
    return true;
}

void pageSocketShutdown(PageSocketHandle socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }

}  // namespace tamsel
