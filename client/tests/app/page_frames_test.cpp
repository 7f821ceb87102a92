/*
 * Tests the reader that turns the bytes a page sends into frame events, and the helpers the host
 * uses to write its own headers and close payloads, all in WebSocket framing. pageFrame builds
 * masked frames as a page would send them, and readAll passes them to one PageFrameReader either
 * whole or in fixed slices, collecting every event into a single vector. The tests cover each
 * frame kind, a fragmented message interleaved with control frames, and silence after a close or a
 * fault. They also check the close code each breach is refused with, and that the size bound is
 * applied from the header alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/page_frames.h"

namespace tamsel {
namespace {

// A frame as a page writes it: masked, with the shortest length form unless
// a longer one is asked for (lengthForm 126 or 127).
std::string pageFrame(std::uint8_t first, std::string_view payload, int lengthForm = 0,
                      std::uint32_t mask = 0x37FA213Du) {
    std::string f;
    f.push_back(static_cast<char>(first));
    std::uint64_t n = payload.size();
    // A nonzero lengthForm forces the 16- or 64-bit form even for a short payload, which is how
    // the over-long length cases are built; otherwise 300 bytes takes form 126 and 70000 takes
    // form 127.
    int form = lengthForm ? lengthForm : (n < 126 ? 0 : n <= 0xFFFF ? 126 : 127);
    if (form == 0) {
        // The 0x80 bit marks the frame as masked, and a length under 126 fits in the remaining
        // seven bits.
        f.push_back(static_cast<char>(0x80 | n));
    } else if (form == 126) {
        f.push_back(static_cast<char>(0x80 | 126));
        // The 16-bit length is written big-endian, so 300 becomes 0x01 followed by 0x2C.
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xFF));
    } else {
        f.push_back(static_cast<char>(0x80 | 127));
        // Eight length bytes, most significant first, for shifts from 56 down to 0.
        for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
    }
    // The key is written high byte first, and payload byte i is XORed with key byte i & 3, so the
    // four key bytes repeat across the payload.
    char m[4] = {static_cast<char>(mask >> 24), static_cast<char>(mask >> 16), static_cast<char>(mask >> 8),
                 static_cast<char>(mask)};
    f.append(m, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ m[i & 3]));
    return f;
}

// With step 0 everything goes in one feed; otherwise substr gives slices of step bytes, with a
// shorter last one, all sent to the same reader so it must carry partial frames between feeds.
std::vector<PageFrameEvent> readAll(std::string_view bytes, std::size_t max = 1 << 20, std::size_t step = 0) {
    PageFrameReader reader(max);
    std::vector<PageFrameEvent> out;
    if (step == 0) {
        reader.feed(bytes, out);
    } else {
        for (std::size_t i = 0; i < bytes.size(); i += step) reader.feed(bytes.substr(i, step), out);
    }
    return out;
}

// A stream of every kind of frame a page sends, with 7-, 16- and 64-bit
// lengths and a fragmented message among control frames.
std::string mixedStream(std::string& big, std::string& huge) {
    // 300 bytes needs the 16-bit length and 70000 needs the 64-bit one; the changed last byte
    // makes a payload that lost or shifted its end fail the comparison.
    big.assign(300, 'b');
    huge.assign(70000, 'h');
    huge[69999] = 'z';
    // 0x01 opens a text message without the final bit, the empty pong 0x8A arrives between
    // fragments, and 0x00 then 0x80 continue and end the message; the close payload holds the code
    // bytes 0x03 0xE8, which is 1000, followed by the reason.
    return pageFrame(0x81, "{\"__tq\":1}") + pageFrame(0x89, "are you there") + pageFrame(0x81, big) +
           pageFrame(0x01, "frag-") + pageFrame(0x8A, "") + pageFrame(0x00, "ment-") +
           pageFrame(0x80, "ed \xC3\xA9") + pageFrame(0x82, huge) + pageFrame(0x88, std::string("\x03\xE8" "bye", 5));
}

// Nine frames give seven events, because the three fragments come out as one Text event; the pong
// is reported before that event since the message is only complete at its last fragment.
TEST(PageFrames, ReadsEveryFrameKindHoweverTheReadsCutTheStream) {
    std::string big, huge;
    const std::string stream = mixedStream(big, huge);
    // Whole, a byte at a time, and cuts that fall inside headers, masks and
    // length fields.
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<PageFrameEvent> ev = readAll(stream, 1 << 20, step);
        // ASSERT ends this pass so the indexing below never runs on a short vector.
        ASSERT_EQ(ev.size(), 7u);
        EXPECT_EQ(ev[0].kind, PageFrameKind::Text);
        EXPECT_EQ(ev[0].payload, "{\"__tq\":1}");
        EXPECT_EQ(ev[1].kind, PageFrameKind::Ping);
        EXPECT_EQ(ev[1].payload, "are you there");
        EXPECT_EQ(ev[2].payload, big);
        EXPECT_EQ(ev[3].kind, PageFrameKind::Pong);
        EXPECT_EQ(ev[4].kind, PageFrameKind::Text);
        EXPECT_EQ(ev[4].payload, "frag-ment-ed \xC3\xA9");
        EXPECT_EQ(ev[5].kind, PageFrameKind::Binary);
        EXPECT_EQ(ev[5].payload, huge);
        EXPECT_EQ(ev[6].kind, PageFrameKind::Close);
        EXPECT_EQ(ev[6].closeCode, 1000);
        EXPECT_EQ(ev[6].payload, "bye");
    }
}

TEST(PageFrames, NothingIsReadAfterTheCloseOrAFault) {
    PageFrameReader reader(1024);
    std::vector<PageFrameEvent> out;
    // The text frame shares a feed call with the close, so the reader must stop partway through a
    // buffer, not only refuse later feeds; a close with no payload is reported with code 0.
    reader.feed(pageFrame(0x88, "") + pageFrame(0x81, "after"), out);
    reader.feed(pageFrame(0x81, "later"), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, PageFrameKind::Close);
    EXPECT_EQ(out[0].closeCode, 0);
    EXPECT_TRUE(reader.ended());
}

// Each bad input is followed by a valid text frame and read both whole and one byte at a time; the
// fault must be the last event, carry its code and a reason, and no earlier event may be that
// trailing frame.
TEST(PageFrames, RefusesWhatAServerMustRefuseWithTheRightCode) {
    const std::string invalidUtf8 = "\xC3\x28";
    auto unmasked = [](std::string frame) {
        // Clearing the top bit of the second byte drops the mask flag but leaves the key and
        // masked payload in place.
        frame[1] = static_cast<char>(frame[1] & 0x7F);
        return frame;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t code;
    };
    // 1002 marks framing breaches, 1007 invalid UTF-8 in text or in a close reason, and 1009 size
    // over the bound of 1024; the last case sends two fragments of 600 bytes, each under the bound
    // but 1200 together, so the reader must add fragments up.
    const std::vector<Case> cases = {
        {"unmasked", unmasked(pageFrame(0x81, "x")), 1002},
        {"reserved bit", pageFrame(0xC1, "x"), 1002},
        {"unknown data opcode", pageFrame(0x83, "x"), 1002},
        {"unknown control opcode", pageFrame(0x8B, ""), 1002},
        {"fragmented ping", pageFrame(0x09, "x"), 1002},
        {"ping of 126 bytes", pageFrame(0x89, std::string(126, 'p')), 1002},
        {"continuation first", pageFrame(0x80, "x"), 1002},
        {"new message inside a fragmented one", pageFrame(0x01, "a") + pageFrame(0x81, "b"), 1002},
        {"16-bit length for 5 bytes", pageFrame(0x81, "hello", 126), 1002},
        {"64-bit length for 300 bytes", pageFrame(0x81, std::string(300, 'a'), 127), 1002},
        {"64-bit length with the top bit", std::string("\x81\xFF\x80\0\0\0\0\0\0\0", 10), 1002},
        {"close of one byte", pageFrame(0x88, "\x03"), 1002},
        {"close code 1005", pageFrame(0x88, "\x03\xED"), 1002},
        {"close code 999", pageFrame(0x88, "\x03\xE7"), 1002},
        {"close code 2000", pageFrame(0x88, "\x07\xD0"), 1002},
        {"close reason not UTF-8", pageFrame(0x88, "\x03\xE8" + invalidUtf8), 1007},
        {"text not UTF-8", pageFrame(0x81, invalidUtf8), 1007},
        {"fragmented text not UTF-8", pageFrame(0x01, "\xE2\x82") + pageFrame(0x80, "("), 1007},
        {"overlong encoding", pageFrame(0x81, "\xC0\xAF"), 1007},
        {"a surrogate", pageFrame(0x81, "\xED\xA0\x80"), 1007},
        {"past U+10FFFF", pageFrame(0x81, "\xF4\x90\x80\x80"), 1007},
        {"one message over the bound", pageFrame(0x82, std::string(1025, 'x')), 1009},
        {"fragments over the bound", pageFrame(0x01, std::string(600, 'x')) + pageFrame(0x80, std::string(600, 'x')),
         1009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t step : {std::size_t{0}, std::size_t{1}}) {
            std::vector<PageFrameEvent> ev = readAll(c.bytes + pageFrame(0x81, "after"), 1024, step);
            ASSERT_FALSE(ev.empty());
            EXPECT_EQ(ev.back().kind, PageFrameKind::Fault);
            EXPECT_EQ(ev.back().closeCode, c.code);
            EXPECT_FALSE(ev.back().why.empty());
            for (std::size_t i = 0; i + 1 < ev.size(); ++i) EXPECT_NE(ev[i].payload, "after");
        }
    }
}

// Refused from the header alone: the payload a page announces past the bound
// is never waited for nor kept.
TEST(PageFrames, AnOversizedMessageIsRefusedFromItsHeader) {
    // The bound is 16 MiB while the header announces 17 MiB, and only the 10-byte header is fed;
    // one Fault must still come out, with no payload having arrived.
    PageFrameReader reader(16u << 20);
    std::vector<PageFrameEvent> out;
    // The first two bytes of an empty masked text frame are kept, and the length byte then becomes
    // 127 with the mask bit kept.
    std::string header = pageFrame(0x81, "").substr(0, 2);
    header[1] = static_cast<char>(0x80 | 127);
    std::uint64_t n = std::uint64_t{17} << 20;
    for (int s = 56; s >= 0; s -= 8) header.push_back(static_cast<char>((n >> s) & 0xFF));
    reader.feed(header, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, PageFrameKind::Fault);
    EXPECT_EQ(out[0].closeCode, 1009);
    // A message of exactly the bound is taken.
    std::vector<PageFrameEvent> exact = readAll(pageFrame(0x82, std::string(1024, 'x')), 1024);
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact[0].kind, PageFrameKind::Binary);
}

TEST(PageFrames, CloseCodesAPageMaySendAreTaken) {
    for (std::uint16_t code : {1000, 1001, 1003, 1007, 1011, 1014, 3000, 4999}) {
        // pageClosePayload writes the code as two big-endian bytes, as the header test below shows
        // for 1001.
        std::vector<PageFrameEvent> ev = readAll(pageFrame(0x88, pageClosePayload(code)));
        ASSERT_EQ(ev.size(), 1u) << code;
        EXPECT_EQ(ev[0].kind, PageFrameKind::Close) << code;
        EXPECT_EQ(ev[0].closeCode, code);
    }
}

// Host frames are unmasked, so the second byte has no 0x80 bit: 125 fits in that byte, 126
// switches to the 16-bit form and 65536 to the 64-bit form.
TEST(PageFrames, HeadersTheHostWritesUseTheShortestLength) {
    struct Case {
        std::uint64_t n;
        std::string header;
    };
    const std::vector<Case> cases = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7D"},
        {126, std::string("\x81\x7E\x00\x7E", 4)},
        {65535, "\x81\x7E\xFF\xFF"},
        {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const Case& c : cases) EXPECT_EQ(pageFrameHeader(0x1, c.n), c.header) << c.n;
    // The first argument is the opcode, and the final bit is added to it, so 0xA gives 0x8A.
    EXPECT_EQ(pageFrameHeader(0xA, 3), "\x8A\x03");
    EXPECT_EQ(pageClosePayload(1001), "\x03\xE9");
    EXPECT_EQ(pageClosePayload(0), "");
}

// The accepted strings are the smallest and largest sequence of each length plus the last code
// point before the surrogates; the refused ones are a lone continuation byte, overlong forms, a
// lead byte past the range, truncated sequences and 0xFF.
TEST(PageFrames, Utf8ValidityAtTheEdges) {
    for (std::string_view ok : {"", "plain", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
                                "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"})
        EXPECT_TRUE(isValidUtf8(ok)) << ok;
    for (std::string_view bad : {"\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF5\x80\x80\x80", "\xC3",
                                 "\xE2\x82", "\xFF"})
        EXPECT_FALSE(isValidUtf8(bad));
}

}  // namespace
}  // namespace tamsel
