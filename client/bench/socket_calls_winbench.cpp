// What one socket call costs under Wine, where the page's round trip spends
// most of its time outside the program: each call on a socket is one or more
// requests to Wine's server, and the socket the interface host reads and
// writes is an accepted one. Wine never keeps an accepted socket's file
// descriptor in the process (a socket that may be accepted into could have
// its descriptor swapped), so each call on it first asks the server for the
// descriptor again; a socket this side connected keeps it. The table sets
// the host's calls on both kinds of socket beside one bare server request.
// scripts/bench-socket-calls.sh runs it.
//
//   socket_calls_winbench.exe [calls]
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "load_average_win.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double p50, p90;
};

Figures time(int calls, const std::function<void()>& call, const std::function<void()>& after = [] {}) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        after();
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

// A connected pair on the loopback: `accepted` is the listener's side, as
// the host's page socket is, `connected` the side that connected.
struct Pair {
    SOCKET accepted = INVALID_SOCKET, connected = INVALID_SOCKET;
};

bool makePair(Pair& pair) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener, 1) != 0)
        return false;
    pair.connected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(pair.connected, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    pair.accepted = accept(listener, nullptr, nullptr);
    closesocket(listener);
    if (pair.accepted == INVALID_SOCKET) return false;
    for (SOCKET s : {pair.accepted, pair.connected}) {
        u_long nonBlocking = 1;
        BOOL on = TRUE;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    }
    return true;
}

// Reads what the other side sent until it has all `bytes`.
void drain(SOCKET s, int bytes) {
    char buf[256];
    while (bytes > 0) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n > 0) bytes -= n;
        else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int calls = argc > 1 ? std::max(100, _wtoi(argv[1])) : 3000;
    WSADATA data;
    Pair pair;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0 || !makePair(pair)) {
        std::fprintf(stderr, "no loopback connection\n");
        return 1;
    }
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // A no-op command's answer as the host writes it: a frame head and body.
    static const char frame[] = "\x81\x1a{\"__tq\":123,\"result\":\"ok\"}";
    static_assert(sizeof frame - 1 == 28);
    char buf[256];

    std::printf("socket calls under Wine, %d calls each, load %s (microseconds, p50 / p90)\n", calls,
                tamsel::bench::loadAverage().c_str());
    const Figures unit = time(calls, [&] { SetEvent(event); });
    std::printf("  %-38s %7.1f / %-7.1f\n", "one server request (SetEvent)", unit.p50, unit.p90);
    std::printf("  %-38s %-17s %-17s %s\n", "call", "accepted socket", "connected socket", "in server requests, accepted/connected");
    struct Row {
        const char* name;
        std::function<void(SOCKET)> call;
        std::function<void(SOCKET)> after;
    };
    const Row rows[] = {
        {"recv that finds nothing", [&](SOCKET s) { recv(s, buf, sizeof buf, 0); }, {}},
        {"send of a 28-byte answer", [&](SOCKET s) { send(s, frame, sizeof frame - 1, 0); },
         [&](SOCKET s) { drain(s == pair.accepted ? pair.connected : pair.accepted, sizeof frame - 1); }},
        {"FIONREAD", [&](SOCKET s) {
             u_long queued = 0;
             ioctlsocket(s, FIONREAD, &queued);
         }, {}},
        {"WSAPoll with no wait, finding nothing", [&](SOCKET s) {
             WSAPOLLFD p{s, POLLRDNORM, 0};
             WSAPoll(&p, 1, 0);
         }, {}},
        {"select with no wait, finding nothing", [&](SOCKET s) {
             fd_set readable;
             FD_ZERO(&readable);
             FD_SET(s, &readable);
             timeval none{0, 0};
             select(0, &readable, nullptr, nullptr, &none);
         }, {}},
    };
    for (const Row& row : rows) {
        Figures on[2];
        SOCKET sides[2] = {pair.accepted, pair.connected};
        for (int k = 0; k < 2; ++k) {
            SOCKET s = sides[k];
            on[k] = time(calls, [&] { row.call(s); }, [&] {
                if (row.after) row.after(s);
            });
        }
        std::printf("  %-38s %6.1f / %-8.1f %6.1f / %-8.1f %.1f / %.1f\n", row.name, on[0].p50, on[0].p90, on[1].p50,
                    on[1].p90, on[0].p50 / unit.p50, on[1].p50 / unit.p50);
    }
    closesocket(pair.accepted);
    closesocket(pair.connected);
    CloseHandle(event);
    WSACleanup();
    return 0;
}
