/*
 * feed appends each read to pending_ and calls frame until it runs out of whole frames or the
 * connection ends. frame checks the header, returns without consuming anything while the frame is
 * incomplete, unmasks the payload, and either emits a control event at once or collects data
 * fragments in message_ until the final one. A fault or a Close sets ended_, after which nothing
 * more is parsed. isValidUtf8 applies the strict UTF-8 form, and pageFrameHeader and
 * pageClosePayload build the frames the host sends.
 */
#include "app/page_frames.h"

namespace tamsel {
namespace {

// Control opcodes are the ones with bit 0x8 set, which frame tests.
constexpr std::uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

// Codes a peer may put in its close frame: the defined ones that stand for
// a reason (not 1004-1006 or 1015, which never travel), and the ranges left
// to libraries and applications.
bool isSendableCloseCode(std::uint16_t code) {
    // For example 1005 and 1015 fail, as does 2000, which falls between the ranges.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        std::uint32_t cp;
        // C0 and C1 leads could only encode overlong forms, and leads from F5 up go past U+10FFFF,
        // so both fall to the else branch.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;  // a continuation byte first, an overlong lead, or past U+10FFFF
        }
        // The span counts the lead byte too: a lead E2 with only one byte after it gives 2 <= 2
        // and fails.
        if (end - p <= more) return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Catches overlong three- and four-byte forms by value, and surrogates: E0 80 80 gives 0,
        // below 0x800; ED A0 80 gives 0xD800.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

// FIN is always set. A length of 300 with opcode 1 gives 0x81, 126, 0x01, 0x2C; below 126 the
// length fits in the second byte, and above 0xFFFF eight big-endian bytes follow 127.
std::string pageFrameHeader(std::uint8_t opcode, std::uint64_t payloadBytes) {
    std::string header;
    header.push_back(static_cast<char>(0x80 | opcode));
    if (payloadBytes < 126) {
        header.push_back(static_cast<char>(payloadBytes));
    } else if (payloadBytes <= 0xFFFF) {
        header.push_back(static_cast<char>(126));
        header.push_back(static_cast<char>(payloadBytes >> 8));
        header.push_back(static_cast<char>(payloadBytes & 0xFF));
    } else {
        header.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((payloadBytes >> shift) & 0xFF));
    }
    return header;
}

std::string pageClosePayload(std::uint16_t code) {
    if (code == 0) return {};
    // 1000 becomes the bytes 0x03 0xE8.
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

void PageFrameReader::fault(std::vector<PageFrameEvent>& out, std::uint16_t code, std::string why) {
    ended_ = true;
    // Partial input is dropped because no later feed reads it.
    pending_.clear();
    message_.clear();
    PageFrameEvent event{PageFrameKind::Fault, {}, code, std::move(why)};
    out.push_back(std::move(event));
}

void PageFrameReader::feed(std::string_view bytes, std::vector<PageFrameEvent>& out) {
    if (ended_) return;
    pending_.append(bytes);
    std::size_t at = 0;
    // frame moves at past each whole frame it handles; false means the next frame is incomplete or
    // reading has ended.
    while (!ended_ && frame(at, out)) {
    }
    // Only a frame cut by the read's end is kept for the next.
    if (!ended_) pending_.erase(0, at);
}

bool PageFrameReader::frame(std::size_t& at, std::vector<PageFrameEvent>& out) {
    std::string_view d = std::string_view(pending_).substr(at);
    if (d.size() < 2) return false;
    const auto b0 = static_cast<std::uint8_t>(d[0]);
    const auto b1 = static_cast<std::uint8_t>(d[1]);
    const bool fin = b0 & 0x80;
    const std::uint8_t op = b0 & 0x0F;
    const bool control = op & 0x8;
    std::uint64_t length = b1 & 0x7F;

    if (b0 & 0x70) return fault(out, kCloseProtocolError, "a reserved bit is set"), false;
    if (op != kContinuation && op != kText && op != kBinary && op != kClose && op != kPing && op != kPong)
        return fault(out, kCloseProtocolError, "unknown opcode " + std::to_string(op)), false;
    if (control && (!fin || length > 125))
        return fault(out, kCloseProtocolError, "a control frame fragmented or longer than 125 bytes"), false;
    if (!(b1 & 0x80)) return fault(out, kCloseProtocolError, "an unmasked frame from the page"), false;
    // Control frames may arrive between fragments, since they leave inMessage_ and message_ alone.
    if (op == kContinuation && !inMessage_)
        return fault(out, kCloseProtocolError, "a continuation with no message begun"), false;
    if ((op == kText || op == kBinary) && inMessage_)
        return fault(out, kCloseProtocolError, "a new message inside a fragmented one"), false;

    std::size_t header = 2;
    if (length == 126) {
        if (d.size() < 4) return false;
        length = (std::uint64_t{static_cast<std::uint8_t>(d[2])} << 8) | static_cast<std::uint8_t>(d[3]);
        // 16-bit form holding a value under 126, e.g. 00 7D, is refused.
        if (length < 126) return fault(out, kCloseProtocolError, "a length not in its shortest form"), false;
        header = 4;
    } else if (length == 127) {
        if (d.size() < 10) return false;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<std::uint8_t>(d[i]);
        if (length >> 63) return fault(out, kCloseProtocolError, "a length with its top bit set"), false;
        if (length <= 0xFFFF) return fault(out, kCloseProtocolError, "a length not in its shortest form"), false;
        header = 10;
    }
    // The bound is checked once the length is known, before waiting for the payload, so an
    // oversized message fails from its header alone; control frames are already capped at 125.
    if (!control) {
        const std::uint64_t so_far = op == kContinuation ? message_.size() : 0;
        if (length > maxMessage_ || so_far + length > maxMessage_)
            return fault(out, kCloseTooBig, "a message larger than " + std::to_string(maxMessage_) + " bytes"), false;
    }
    header += 4;
    // Written as a subtraction so that header plus length cannot overflow; returning false leaves
    // at unchanged and the bytes wait in pending_.
    if (d.size() < header || d.size() - header < length) return false;

    // The four mask bytes sit just before the payload, and byte i is XORed with mask byte i mod 4.
    const char* mask = d.data() + header - 4;
    std::string payload(d.substr(header, static_cast<std::size_t>(length)));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
    at += header + static_cast<std::size_t>(length);

    // A text message that fails UTF-8 becomes a fault, which callers detect through ended_.
    auto emitMessage = [&](bool text, std::string body) {
        if (text && !isValidUtf8(body)) return fault(out, kCloseInvalidData, "a text message that is not UTF-8");
        out.push_back({text ? PageFrameKind::Text : PageFrameKind::Binary, std::move(body), 0, {}});
    };
    switch (op) {
        case kPing:
            out.push_back({PageFrameKind::Ping, std::move(payload), 0, {}});
            return true;
        case kPong:
            out.push_back({PageFrameKind::Pong, std::move(payload), 0, {}});
            return true;
        case kClose: {
            std::uint16_t code = 0;
            // An empty payload is allowed and reports code 0; one byte cannot hold a code.
            if (payload.size() == 1) return fault(out, kCloseProtocolError, "a close frame of one byte"), false;
            if (payload.size() >= 2) {
                code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                  static_cast<std::uint8_t>(payload[1]));
                if (!isSendableCloseCode(code))
                    return fault(out, kCloseProtocolError, "close code " + std::to_string(code)), false;
                if (!isValidUtf8(std::string_view(payload).substr(2)))
                    return fault(out, kCloseInvalidData, "a close reason that is not UTF-8"), false;
            }
            // Returning false ends the loop, and any bytes after the Close are never read.
            ended_ = true;
            out.push_back({PageFrameKind::Close, payload.size() > 2 ? payload.substr(2) : std::string(), code, {}});
            return false;
        }
        default:
            break;
    }
    if (op != kContinuation) {
        // A continuation carries opcode 0, so the first frame's kind is kept for the whole
        // message.
        messageText_ = op == kText;
        if (fin) {
            emitMessage(messageText_, std::move(payload));
            // A UTF-8 fault in emitMessage stops the loop here.
            return !ended_;
        }
        inMessage_ = true;
        message_ = std::move(payload);
        return true;
    }
    message_ += payload;
    if (fin) {
        inMessage_ = false;
        // message_ is cleared after the move so the next fragmented message starts from empty.
        std::string body = std::move(message_);
        message_.clear();
        emitMessage(messageText_, std::move(body));
        return !ended_;
    }
    return true;
}

}  // namespace tamsel
