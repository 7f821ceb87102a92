/*
 * Runs the browser half of sign-in on Windows. It makes a PKCE verifier and a random state,
 * listens on a loopback port the system picks, and opens the browser on the authorization URL.
 * awaitOAuthRedirect then uses select to serve up to eight connections at a time, reads each until
 * its request line is complete, and hands it to readOAuthRedirect; answerAndClose writes each
 * reply. The result is the proof JSON from signInResultJson, or "" after any failure, refusal or
 * timeout.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "assistant/google_signin.h"
#include "assistant/service_config.h"
#include "base/handles_win.h"
#include "base/random.h"
#include "base/shutdown.h"
#include "base/text.h"
#include "base/text_win.h"

namespace tamsel {
namespace {

using Clock = std::chrono::steady_clock;

// The most bytes kept per connection; a longer request is judged on its first 8191 bytes.
constexpr std::size_t kMaxRequestBytes = 8191;
// At most this many accepted connections are held at once. At the limit the listener is left out
// of select, so new connections wait in the backlog.
constexpr std::size_t kMaxConnections = 8;

struct SocketGuard {
    SOCKET s = INVALID_SOCKET;
    // Owns the socket and closes it on destruction; copying is deleted so the socket is closed
    // only once.
    explicit SocketGuard(SOCKET socket) : s(socket) {}
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    ~SocketGuard() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

struct WinsockScope {
    bool ok = false;
    WinsockScope() {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockScope() {
        if (ok) WSACleanup();
    }
};

struct Connection {
    SOCKET s = INVALID_SOCKET;
    std::string data;
    Clock::time_point lastActivity;
    // Set when recv returns zero or an error; the buffered bytes are then judged as they stand.
    bool peerClosed = false;
};

timeval toTimeval(Clock::duration d) {
    // A zero or negative remainder becomes 1 ms, so select always gets a positive timeout.
    auto us = std::max<long long>(
        1000, std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    timeval tv;
    tv.tv_sec = static_cast<long>(us / 1000000);
    tv.tv_usec = static_cast<long>(us % 1000000);
    return tv;
}

// Sends the reply, then lets the browser read it before the socket goes:
// closing with unread request bytes would reset the connection.
void answerAndClose(SOCKET s, const std::string& reply) {
    std::size_t sent = 0;
    while (sent < reply.size()) {
        int n = send(s, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
        // On a send error the rest of the reply is not retried; the drain and the close still
        // follow.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    shutdown(s, SD_SEND);
    char sink[1024];
    auto until = Clock::now() + std::chrono::milliseconds(500);
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval tv = toTimeval(until - now);
        // The drain ends at the first timeout, error or end of stream, and always within 500 ms.
        if (select(0, &readable, nullptr, nullptr, &tv) <= 0) break;
        if (recv(s, sink, sizeof(sink), 0) <= 0) break;
    }
    closesocket(s);
}

// Serves connections on the listening socket until one brings this sign-in's
// redirect (its path and state) or the wait ends. Any other request gets the
// not-ours page and the wait goes on; silent connections (a browser's
// pre-connect, a local process) are dropped after the idle bound and never
// block the others.
std::string awaitOAuthRedirect(SOCKET listener, const SignInOptions& options, const std::string& state) {
    const auto deadline = Clock::now() + options.wait;
    std::vector<Connection> connections;
    auto closeAll = [&] {
        for (Connection& c : connections) closesocket(c.s);
        connections.clear();
    };
    for (;;) {
        auto now = Clock::now();
        // Checked once per pass, so a stop or shutdown is noticed within one select timeout of at
        // most 250 ms.
        if (now >= deadline || shutdownRequested() || options.stop.stop_requested()) break;
        std::erase_if(connections, [&](const Connection& c) {
            bool idle = now - c.lastActivity >= options.idleConnection;
            if (idle) closesocket(c.s);
            return idle;
        });
        // Woken now and then to see whether the program is quitting or the
        // sign-in's thread is asked to stop.
        auto wakeAt = std::min(deadline, now + std::chrono::milliseconds(250));
        fd_set readable;
        FD_ZERO(&readable);
        if (connections.size() < kMaxConnections) FD_SET(listener, &readable);
        for (const Connection& c : connections) {
            FD_SET(c.s, &readable);
            // Each connection's idle deadline can make the wake come earlier, so an idle
            // connection is dropped on time at the top of the next pass.
            wakeAt = std::min(wakeAt, c.lastActivity + options.idleConnection);
        }
        timeval tv = toTimeval(wakeAt - now);
        int ready = select(0, &readable, nullptr, nullptr, &tv);
        // A select error ends the wait with no code, the same as reaching the deadline.
        if (ready == SOCKET_ERROR) break;
        if (ready == 0) continue;
        if (FD_ISSET(listener, &readable)) {
            SOCKET s = accept(listener, nullptr, nullptr);
            if (s != INVALID_SOCKET) connections.push_back({s, {}, Clock::now(), false});
        }
        for (std::size_t i = 0; i < connections.size();) {
            Connection& c = connections[i];
            if (!FD_ISSET(c.s, &readable)) {
                ++i;
                continue;
            }
            char buffer[2048];
            // room is at least 1 here: a connection that reaches the cap is judged complete and
            // removed in the same pass.
            std::size_t room = std::min(sizeof(buffer), kMaxRequestBytes - c.data.size());
            int n = recv(c.s, buffer, static_cast<int>(room), 0);
            if (n > 0) {
                c.data.append(buffer, static_cast<std::size_t>(n));
                c.lastActivity = Clock::now();
            } else {
                c.peerClosed = true;
            }
            // Only the request line is needed, so the first CRLF is enough and the rest of the
            // headers is never waited for.
            bool complete = c.data.find("\r\n") != std::string::npos ||
                            c.data.size() >= kMaxRequestBytes || c.peerClosed;
            if (!complete) {
                ++i;
                continue;
            }
            OAuthRedirect redirect = readOAuthRedirect(c.data, "/", state);
            SOCKET s = c.s;
            // The entry is erased before the reply is sent, and i is not advanced, so the next
            // connection moves into the same index.
            connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            if (redirect.kind != OAuthRedirect::Kind::notOurs) {
                // Once this sign-in's redirect has come, the other connections are closed without
                // a reply.
                closeAll();
                bool signedIn = redirect.kind == OAuthRedirect::Kind::code;
                answerAndClose(s, oauthRedirectReply(signedIn));
                // A refusal gets the cancelled page and returns "", which googleSignInWith treats
                // as no code.
                return signedIn ? redirect.code : std::string();
            }
            // Not this sign-in's redirect: told so, and the wait goes on.
            answerAndClose(s, oauthNotOursReply());
        }
    }
    closeAll();
    return {};
}

bool shellOpenUrl(const std::string& url) {
    std::wstring wide = utf8ToWide(url);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; lower values are error codes.
    return result > 32;
}

}  // namespace

std::string sha256Digest(std::string_view bytes) {
    UniqueBCryptAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return {};
    }
    std::string digest(32, '\0');
    UniqueBCryptHash hash;
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                            static_cast<ULONG>(bytes.size()), 0)) &&
              BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), reinterpret_cast<PUCHAR>(digest.data()), 32, 0));
    return ok ? digest : std::string();
}

SignInOptions defaultSignInOptions() {
    SignInOptions options;
    options.clientId = googleClientId();
    options.openBrowser = shellOpenUrl;
    return options;
}

std::string googleSignInWith(const SignInOptions& options) {
    if (options.clientId.empty()) return {};
    WinsockScope winsock;
    if (!winsock.ok) return {};

    std::optional<std::string> random = systemRandomBytes(48);
    std::optional<std::string> stateBytes = systemRandomBytes(24);  // 192 bits
    if (!random || !stateBytes) return {};
    // 48 random bytes encode to a 64-character verifier, and 24 state bytes to 32 characters.
    std::string verifier = base64UrlEncode(*random);
    std::string state = base64UrlEncode(*stateBytes);
    std::string digest = sha256Digest(verifier);
    // The challenge is the base64url of the verifier's raw digest; a digest of any length other
    // than 32 means the hash failed.
    if (digest.size() != 32) return {};
    std::string challenge = base64UrlEncode(digest);

    SocketGuard listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (listener.s == INVALID_SOCKET) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname then reads back which one.
    address.sin_port = 0;
    int length = sizeof(address);
    if (bind(listener.s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(listener.s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listener.s, 1) != 0) {
        return {};
    }
    // The URI has no path, so the browser's redirect arrives as a request for "/", the path
    // awaitOAuthRedirect checks.
    std::string redirectUri = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // When the browser cannot be opened nothing will come back: no 180 s wait.
    if (!options.openBrowser ||
        !options.openBrowser(authorizationUrl(options.clientId, redirectUri, challenge, state))) {
        return {};
    }
    std::string code = awaitOAuthRedirect(listener.s, options, state);
    if (code.empty()) return {};
    return signInResultJson(code, verifier, redirectUri);
}

}  // namespace tamsel
