/*
 * Every wait goes through runWithTimeout, so a silent host ends a call after its limit instead of
 * hanging the test. rawHttp sends one request, reads until the host closes, then splits head from
 * body at the first blank line and hands the head to parseHead. WsClient keeps one context and
 * socket for a whole conversation: open upgrades the connection and leaves any bytes read past the
 * handshake in pending. readFrame and readText then consume frames from pending, topping it up
 * through fill, so open must come before any other call.
 */
#pragma once
// A deliberately raw HTTP and WebSocket client for testing the interface host:
// it sends exactly the bytes a test writes (traversal targets, forged headers,
// oversized frame headers) so that nothing is normalised on the way.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace tamsel::test {

namespace asio = boost::asio;
using asio::ip::tcp;

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lowercase names
    std::string body;
};

// Only ASCII A to Z are changed; other bytes, including UTF-8 ones, pass through as they are, with
// no dependence on the locale.
inline std::string lowerCopy(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Runs the context until the operation sets done or the time runs out.
template <class Start>
bool runWithTimeout(asio::io_context& io, std::chrono::milliseconds limit, Start start) {
    bool done = false;
    // After run_for returns, the context is stopped, and without restart the next run_for would
    // return at once and report a time-out.
    io.restart();
    start(done);
    // Returns early once the handler has run and no work is left; otherwise returns after the
    // limit with done still false.
    io.run_for(limit);
    return done;
}

inline HttpReply parseHead(const std::string& head) {
    HttpReply reply;
    std::size_t lineEnd = head.find("\r\n");
    std::string status = head.substr(0, lineEnd);
    // The code is read from offsets 9 to 11 of "HTTP/1.1 404 Not Found"; a status line of 12
    // characters or fewer, such as "HTTP/1.1 200" with no reason, leaves status 0.
    if (status.size() > 12) reply.status = std::stoi(status.substr(9, 3));
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // The empty line that ends the head stops the loop; lines without a colon are skipped.
        if (end == std::string::npos || end == pos) break;
        std::string line = head.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // A repeated header name keeps only its last value.
            reply.headers[lowerCopy(line.substr(0, colon))] = value;
        }
        pos = end + 2;
    }
    return reply;
}

// One request on its own connection ("Connection: close"), read to the end.
inline HttpReply rawHttp(std::uint16_t port, const std::string& requestText) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    // A refused connection gives status 0 and no headers, which tests can check for.
    if (ec) return {};
    asio::write(socket, asio::buffer(requestText), ec);
    std::string all;
    asio::dynamic_string_buffer buf(all);
    runWithTimeout(io, std::chrono::milliseconds(5000), [&](bool& done) {
        // Reading into a dynamic buffer ends at end of stream or on any error; either one sets
        // done, and a time-out keeps whatever arrived.
        asio::async_read(socket, buf, [&](boost::system::error_code, std::size_t) { done = true; });
    });
    std::size_t headEnd = all.find("\r\n\r\n");
    if (headEnd == std::string::npos) return {};
    // Passing two bytes past headEnd keeps the last header's CRLF, which parseHead needs to find
    // that line's end.
    HttpReply reply = parseHead(all.substr(0, headEnd + 2));
    reply.body = all.substr(headEnd + 4);
    return reply;
}

inline HttpReply httpGet(std::uint16_t port, const std::string& target, const std::string& host,
                         const std::string& extraHeaders = "") {
    // "Connection: close" makes the host close after replying, which is what ends the read in
    // rawHttp; each line in extraHeaders must end with CRLF.
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders +
                       "Connection: close\r\n\r\n";
    return rawHttp(port, text);
}

// A WebSocket client: text frames only, masked as a browser's are.
struct WsClient {
    asio::io_context io;
    tcp::socket socket{io};
    std::string pending;  // bytes read past the handshake

    // Returns the handshake's status (101 when upgraded, 0 on no answer).
    int open(std::uint16_t port, const std::string& host, const std::string& cookie, const std::string& origin,
             const std::string& target = "/__tamsel/ws", const std::string& extraHeaders = "") {
        boost::system::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
        if (ec) return 0;
        std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
        if (!origin.empty()) req += "Origin: " + origin + "\r\n";
        // extraHeaders come before the blank line, so they must carry their own CRLFs.
        req += extraHeaders + "\r\n";
        asio::write(socket, asio::buffer(req), ec);
        asio::dynamic_string_buffer buf(pending);
        bool got = runWithTimeout(io, std::chrono::milliseconds(5000), [&](bool& done) {
            asio::async_read_until(socket, buf, "\r\n\r\n",
                                   [&](boost::system::error_code e, std::size_t) { done = !e; });
        });
        if (!got) return 0;
        std::size_t headEnd = pending.find("\r\n\r\n");
        HttpReply head = parseHead(pending.substr(0, headEnd + 2));
        // async_read_until may read past the blank line; those bytes are the start of the first
        // frame and stay in pending.
        pending.erase(0, headEnd + 4);
        return head.status;
    }

    // Sets FIN and the mask bit; the length goes inline below 126, as 16 bits after 126, or as 64
    // bits after 127. For example, 300 gives 0xFE 0x01 0x2C. The length need not match any
    // payload, so sendRaw can send oversized headers.
    static std::string frameHeader(std::uint8_t opcode, std::uint64_t length) {
        std::string h;
        h.push_back(static_cast<char>(0x80 | opcode));
        if (length < 126) {
            h.push_back(static_cast<char>(0x80 | length));
        } else if (length < 65536) {
            h.push_back(static_cast<char>(0x80 | 126));
            h.push_back(static_cast<char>(length >> 8));
            h.push_back(static_cast<char>(length & 0xff));
        } else {
            h.push_back(static_cast<char>(0x80 | 127));
            for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
        }
        h.append("\x11\x22\x33\x44", 4);  // mask key
        return h;
    }

    bool sendText(const std::string& text) {
        std::string frame = frameHeader(0x1, text.size());
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        // Each payload byte is XORed with mask[i % 4], the same key frameHeader appends.
        for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(frame), ec);
        return !ec;
    }

    bool sendRaw(const std::string& bytes) {
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(bytes), ec);
        return !ec;
    }

    // Ensures at least n bytes are pending; false on close or time-out.
    bool fill(std::size_t n, std::chrono::milliseconds limit) {
        // Each read gets the full limit, so a slow trickle can take longer than limit in total.
        while (pending.size() < n) {
            char chunk[4096];
            std::size_t got = 0;
            bool ok = runWithTimeout(io, limit, [&](bool& done) {
                socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code e, std::size_t k) {
                    got = k;
                    done = !e;
                });
            });
            if (!ok) return false;
            pending.append(chunk, got);
        }
        return true;
    }

    struct Frame {
        int opcode = -1;  // -1: nothing (closed or timed out)
        std::string payload;
    };

    Frame readFrame(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        Frame f;
        if (!fill(2, limit)) return f;
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(pending[i]); };
        // Frames are read as unmasked, so no mask key is skipped after the length.
        std::uint64_t len = b(1) & 0x7f;
        std::size_t head = 2;
        if (len == 126) {
            if (!fill(4, limit)) return f;
            len = (std::uint64_t{b(2)} << 8) | b(3);
            head = 4;
        } else if (len == 127) {
            if (!fill(10, limit)) return f;
            len = 0;
            // The 64-bit length is big-endian, most significant byte first.
            for (int i = 0; i < 8; ++i) len = (len << 8) | b(2 + i);
            head = 10;
        }
        if (!fill(head + len, limit)) return f;
        // Only the low four bits are kept, so FIN is ignored and a continuation frame comes back
        // as opcode 0.
        f.opcode = b(0) & 0x0f;
        f.payload = pending.substr(head, len);
        // The frame is removed only when it is complete; after a time-out, the partial bytes stay
        // in pending.
        pending.erase(0, head + len);
        return f;
    }

    // The next text message, answering nothing else; nullopt on close.
    std::optional<std::string> readText(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        for (;;) {
            Frame f = readFrame(limit);
            if (f.opcode == 0x1) return f.payload;
            if (f.opcode == 0x9) continue;  // ping: the host's keep-alive
            // Close, time-out and every other opcode end with nullopt.
            return std::nullopt;
        }
    }
};

}  // namespace tamsel::test
