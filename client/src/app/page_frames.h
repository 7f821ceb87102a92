#pragma once
// The server's side of the WebSocket framing on the page's socket, with no
// I/O of its own: the host's reader thread feeds it whatever bytes a read
// brought (any split, down to one byte at a time) and gets back whole
// messages, the control frames it must act on, or the fault that ends the
// connection with the close code to send. Frames the host writes come from
// pageFrameHeader: unmasked, never fragmented.
//
// What it refuses, as a server must: an unmasked frame, a reserved bit (no
// extension is ever agreed), an unknown opcode, a control frame that is
// fragmented or longer than 125 bytes, a continuation with no message begun
// or a new message inside one, a length not in its shortest form or with the
// top bit set, a close frame whose code may not be sent, and text that is not
// UTF-8 (1007). A message longer than the bound is refused from the header
// that would take it past (1009), before any of its payload is kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

enum class PageFrameKind { Text, Binary, Ping, Pong, Close, Fault };

struct PageFrameEvent {
    PageFrameKind kind;
    std::string payload;         // the message, or the control frame's payload
    std::uint16_t closeCode = 0; // Close: the page's code (0: it gave none); Fault: the code to answer with
    std::string why;             // Fault: what was wrong, for the log
};

inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseGoingAway = 1001;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidData = 1007;
inline constexpr std::uint16_t kCloseTooBig = 1009;

class PageFrameReader {
public:
    explicit PageFrameReader(std::size_t maxMessageBytes) : maxMessage_(maxMessageBytes) {}

    // Reads what bytes brought, appending each finished event to out. After a
    // Fault or a Close, the rest of the input (and any later) is ignored.
    void feed(std::string_view bytes, std::vector<PageFrameEvent>& out);
    bool ended() const { return ended_; }

private:
    // One frame of pending_ from at, if whole: at then moves past it.
    bool frame(std::size_t& at, std::vector<PageFrameEvent>& out);
    void fault(std::vector<PageFrameEvent>& out, std::uint16_t code, std::string why);

    std::size_t maxMessage_;
    std::string pending_;        // bytes of the frame not yet whole
    std::string message_;        // a fragmented message so far
    bool inMessage_ = false;
    bool messageText_ = false;
    bool ended_ = false;
};

// The header of one whole, unmasked frame the host sends.
std::string pageFrameHeader(std::uint8_t opcode, std::uint64_t payloadBytes);
// A close frame's payload for code (none for 0).
std::string pageClosePayload(std::uint16_t code);
bool isValidUtf8(std::string_view text);

}  // namespace tamsel
