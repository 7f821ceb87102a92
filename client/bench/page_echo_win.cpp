// The floor under the page's round trip (not part of the tests): a WebSocket
// echo server with nothing else in it, for scripts/bench-page-floor.sh to run
// under Wine where the program's host runs. It answers every message with
// itself, so a page's round trip against it is what Chromium, the loopback
// socket and Wine's socket calls cost without the program.
//
//   page_echo_win.exe <port> <wait|try|look|overlapped>
//     wait        a blocking recv that waits for the page's bytes
//     try         the host's pattern: the socket does not block, and for up
//                 to 2 ms after a message a recv that finds nothing is
//                 tried again at once; then WSAPoll waits for the socket
//     look        FIONREAD for up to 2 ms after a message, giving way
//                 between looks, then the blocking recv
//     overlapped  WSARecv and WSASend with a completion port, as the I/O
//                 library does
// Built by the script with the cross compiler alone; one page at a time.
#include <winsock2.h>
#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Mode { Wait, Try, Look, Overlapped };
Mode mode = Mode::Wait;
HANDLE port = nullptr;

std::uint32_t rotl(std::uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// SHA-1 of the handshake key, for Sec-WebSocket-Accept only.
std::string sha1(const std::string& in) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string m = in;
    std::uint64_t bits = std::uint64_t(in.size()) * 8;
    m += char(0x80);
    while (m.size() % 64 != 56) m += char(0);
    for (int i = 7; i >= 0; i--) m += char((bits >> (i * 8)) & 0xff);
    for (std::size_t c = 0; c < m.size(); c += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; i++)
            w[i] = (std::uint32_t(std::uint8_t(m[c + 4 * i])) << 24) | (std::uint8_t(m[c + 4 * i + 1]) << 16) |
                   (std::uint8_t(m[c + 4 * i + 2]) << 8) | std::uint8_t(m[c + 4 * i + 3]);
        for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], cc = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; i++) {
            std::uint32_t f, k;
            if (i < 20) f = (b & cc) | (~b & d), k = 0x5A827999;
            else if (i < 40) f = b ^ cc ^ d, k = 0x6ED9EBA1;
            else if (i < 60) f = (b & cc) | (b & d) | (cc & d), k = 0x8F1BBCDC;
            else f = b ^ cc ^ d, k = 0xCA62C1D6;
            std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d, d = cc, cc = rotl(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += cc, h[3] += d, h[4] += e;
    }
    std::string out;
    for (std::uint32_t v : h)
        for (int j = 3; j >= 0; j--) out += char((v >> (j * 8)) & 0xff);
    return out;
}

std::string base64(const std::string& s) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (std::size_t i = 0; i < s.size(); i += 3) {
        std::uint32_t v = std::uint32_t(std::uint8_t(s[i])) << 16;
        if (i + 1 < s.size()) v |= std::uint8_t(s[i + 1]) << 8;
        if (i + 2 < s.size()) v |= std::uint8_t(s[i + 2]);
        o += t[v >> 18];
        o += t[(v >> 12) & 63];
        o += i + 1 < s.size() ? t[(v >> 6) & 63] : '=';
        o += i + 2 < s.size() ? t[v & 63] : '=';
    }
    return o;
}

// Waits for the completion of the one operation under way.
long completed() {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED done = nullptr;
    return GetQueuedCompletionStatus(port, &bytes, &key, &done, INFINITE) ? long(bytes) : -1;
}

bool sendAll(SOCKET s, const std::string& out) {
    WSABUF buf{ULONG(out.size()), const_cast<char*>(out.data())};
    if (mode == Mode::Overlapped) {
        WSAOVERLAPPED ov{};
        if (WSASend(s, &buf, 1, nullptr, 0, &ov, nullptr) != 0 && WSAGetLastError() != WSA_IO_PENDING) return false;
        return completed() == long(out.size());
    }
    DWORD sent = 0;
    return WSASend(s, &buf, 1, &sent, 0, nullptr, nullptr) == 0 && sent == out.size();
}

long receive(SOCKET s, char* buf, int size, std::chrono::steady_clock::time_point lookUntil) {
    if (mode == Mode::Overlapped) {
        WSABUF b{ULONG(size), buf};
        WSAOVERLAPPED ov{};
        DWORD flags = 0;
        if (WSARecv(s, &b, 1, nullptr, &flags, &ov, nullptr) != 0 && WSAGetLastError() != WSA_IO_PENDING) return -1;
        return completed();
    }
    if (mode == Mode::Try) {
        for (;;) {
            int n = recv(s, buf, size, 0);
            if (n != SOCKET_ERROR) return n;
            if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
            if (std::chrono::steady_clock::now() < lookUntil) continue;
            WSAPOLLFD p{s, POLLRDNORM, 0};
            if (WSAPoll(&p, 1, -1) == SOCKET_ERROR) return -1;
        }
    }
    if (mode == Mode::Look) {
        u_long queued = 0;
        while (std::chrono::steady_clock::now() < lookUntil && ioctlsocket(s, FIONREAD, &queued) == 0 && !queued)
            SwitchToThread();
    }
    return recv(s, buf, size, 0);
}

void serve(SOCKET s) {
    std::string request;
    static char buf[1 << 16];
    while (request.find("\r\n\r\n") == std::string::npos) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, std::size_t(n));
    }
    std::string lower = request;
    for (char& c : lower) c = char(std::tolower(std::uint8_t(c)));
    std::size_t at = lower.find("sec-websocket-key:");
    if (at == std::string::npos) return;
    at += 18;
    while (request[at] == ' ') at++;
    std::string key = request.substr(at, request.find("\r\n", at) - at);
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         base64(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")) + "\r\n\r\n";
    send(s, answer.data(), int(answer.size()), 0);
    if (mode == Mode::Overlapped) port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), nullptr, 1, 1);
    if (mode == Mode::Try) {
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
    }

    std::string pending;
    auto lookUntil = std::chrono::steady_clock::now();
    for (;;) {
        long n = receive(s, buf, sizeof buf, lookUntil);
        if (n <= 0) break;
        pending.append(buf, std::size_t(n));
        for (;;) {  // every whole frame: unmasked and sent back
            if (pending.size() < 2) break;
            std::uint8_t op = std::uint8_t(pending[0]) & 15;
            std::uint64_t len = std::uint8_t(pending[1]) & 127;
            std::size_t head = 2;
            if (len == 126) {
                if (pending.size() < 4) break;
                len = (std::uint8_t(pending[2]) << 8) | std::uint8_t(pending[3]);
                head = 4;
            } else if (len == 127) {
                if (pending.size() < 10) break;
                len = 0;
                for (int i = 0; i < 8; i++) len = (len << 8) | std::uint8_t(pending[2 + i]);
                head = 10;
            }
            if (pending.size() < head + 4 + len) break;
            std::string out(1, char(0x80 | (op == 9 ? 10 : op)));
            if (len < 126) {
                out += char(len);
            } else if (len < 65536) {
                out += char(126), out += char(len >> 8), out += char(len & 255);
            } else {
                out += char(127);
                for (int i = 7; i >= 0; i--) out += char((len >> (8 * i)) & 255);
            }
            const char* mask = pending.data() + head;
            for (std::uint64_t i = 0; i < len; i++) out += char(pending[head + 4 + i] ^ mask[i & 3]);
            pending.erase(0, head + 4 + len);
            if (!sendAll(s, out) || op == 8) {
                pending.clear();
                n = 0;
                break;
            }
            lookUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        }
        if (n == 0) break;
    }
    if (port) CloseHandle(port), port = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: page_echo_win.exe <port> <wait|try|look|overlapped>\n");
        return 2;
    }
    if (!std::strcmp(argv[2], "look")) mode = Mode::Look;
    else if (!std::strcmp(argv[2], "try")) mode = Mode::Try;
    else if (!std::strcmp(argv[2], "overlapped")) mode = Mode::Overlapped;
    else if (std::strcmp(argv[2], "wait")) return 2;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
        std::fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    for (;;) {
        SOCKET s = accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        serve(s);
        closesocket(s);
    }
}
