#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_runner.h"

namespace tamsel {
namespace {

// Stands in for the OEM code page: 0x82 and 0xE9 are both "é".
std::string fakeOem(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += b == 0x82 || b == 0xE9 ? std::string("\xC3\xA9") : std::string(1, c);
    }
    return out;
}

TEST(CommandOutputDecoder, PiecesBecomeUtf8WithoutSplittingCharacters) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string expected;
    } cases[] = {
        {"UTF-8 as it is", {"plain\r\n", "caf\xC3\xA9\r\n"}, "plain\r\ncaf\xC3\xA9\r\n"},
        {"UTF-8 cut inside a character", {"caf\xC3", "\xA9 ok"}, "caf\xC3\xA9 ok"},
        {"four bytes over three pieces", {"a\xF0\x9F", "\x98", "\x80z"}, "a\xF0\x9F\x98\x80z"},
        {"console code page", {"caf\x82\r\n"}, "caf\xC3\xA9\r\n"},
        {"code page byte at a piece's end", {"x\xE9", "y"}, "x\xC3\xA9y"},
        {"code page byte at the very end", {"x\xE9"}, "x\xC3\xA9"},
        {"one byte first", {"a", "b"}, "ab"},
        {"UTF-16 cut at odd places", {"\r\0\n"s, "\0S\0F\0C\0"s}, "\r\nSFC"},
        {"UTF-16 with a byte-order mark", {"\xFF\xFEh\0i\0"s}, "hi"},
        {"UTF-16 beyond Latin", {"V\0e\0r\0"s, "\xAC\x20\xE9\0"s}, "Ver\xE2\x82\xAC\xC3\xA9"},
        {"UTF-16 pair cut between pieces", {"a\0\x3D\xD8"s, "\0\xDE"s, "b\0"s}, "a\xF0\x9F\x98\x80" "b"},
        {"UTF-16 ending on half a unit", {"a\0b"s}, "a\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        CommandOutputDecoder decoder{fakeOem};
        std::string out;
        for (const std::string& piece : c.pieces) out += decoder.decode(piece);
        out += decoder.finish();
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(CommandOutputDecoder, HandsOnWhatIsCompleteAtOnce) {
    CommandOutputDecoder decoder{fakeOem};
    EXPECT_EQ(decoder.decode("line one\r\nca"), "line one\r\nca");
    EXPECT_EQ(decoder.decode("f\xC3"), "f");
    EXPECT_EQ(decoder.decode("\xA9\r\n"), "\xC3\xA9\r\n");
    EXPECT_EQ(decoder.finish(), "");
}

// Stands in for the double-byte console code pages: a lead byte and the byte
// after it are one character; a lead byte with nothing after it is broken.
template <unsigned CodePage>
std::string fakeDbcs(std::string_view bytes) {
    static const std::pair<std::string_view, std::string_view> known[] = {
        {"\x82\xA0", "\xE3\x81\x82"},  // 932: HIRAGANA A
        {"\x81\x40", "\xE3\x80\x80"},  // 932: IDEOGRAPHIC SPACE (second byte in the ASCII range)
        {"\xD6\xD0", "\xE4\xB8\xAD"},  // 936: a CJK ideograph
        {"\xB0\xA1", "\xEA\xB0\x80"},  // 949: HANGUL GA
    };
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!dbcsLeadByte(CodePage, static_cast<unsigned char>(bytes[i]))) {
            out += static_cast<unsigned char>(bytes[i]) < 0x80 ? std::string(1, bytes[i]) : "?";
            continue;
        }
        if (i + 1 == bytes.size()) {
            out += "\xEF\xBF\xBD";
            break;
        }
        std::string_view pair = bytes.substr(i++, 2);
        std::string mapped = "?";
        for (const auto& [from, to] : known)
            if (from == pair) mapped = to;
        out += mapped;
    }
    return out;
}

// A double-byte character cut between two reads of the pipe is one
// character, not two broken ones.
TEST(CommandOutputDecoder, DoubleByteCharactersCutBetweenPiecesStayWhole) {
    struct Case {
        const char* what;
        std::string (*codePage)(std::string_view);
        bool (*leadByte)(unsigned char);
        std::vector<std::string> pieces;
        std::string expected;
    } cases[] = {
        {"932 cut after the lead byte", fakeDbcs<932>, [](unsigned char b) { return dbcsLeadByte(932, b); },
         {"ok \x82", "\xA0 done"}, "ok \xE3\x81\x82 done"},
        {"932 second byte in the ASCII range", fakeDbcs<932>, [](unsigned char b) { return dbcsLeadByte(932, b); },
         {"a\x82\xA0\x81", "\x40z"}, "a\xE3\x81\x82\xE3\x80\x80z"},
        {"932 one byte a piece", fakeDbcs<932>, [](unsigned char b) { return dbcsLeadByte(932, b); },
         {"\x82", "\xA0", "\x81", "\x40"}, "\xE3\x81\x82\xE3\x80\x80"},
        {"936 cut after the lead byte", fakeDbcs<936>, [](unsigned char b) { return dbcsLeadByte(936, b); },
         {"x\xD6", "\xD0y"}, "x\xE4\xB8\xADy"},
        {"949 cut after the lead byte", fakeDbcs<949>, [](unsigned char b) { return dbcsLeadByte(949, b); },
         {"\xB0\xA1\xB0", "\xA1"}, "\xEA\xB0\x80\xEA\xB0\x80"},
        {"a lead byte at the very end is broken", fakeDbcs<932>, [](unsigned char b) { return dbcsLeadByte(932, b); },
         {"end\x82"}, "end\xEF\xBF\xBD"},
        {"UTF-8 still passes as it is", fakeDbcs<932>, [](unsigned char b) { return dbcsLeadByte(932, b); },
         {"caf\xC3", "\xA9 \xE3\x81", "\x82"}, "caf\xC3\xA9 \xE3\x81\x82"},
    };
    for (const Case& c : cases) {
        CommandOutputDecoder decoder{c.codePage, c.leadByte};
        std::string out;
        for (const std::string& piece : c.pieces) out += decoder.decode(piece);
        out += decoder.finish();
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(CommandOutputDecoder, LeadBytesOfTheDoubleByteCodePages) {
    struct Case {
        unsigned codePage;
        unsigned char lead, notLead;
    } cases[] = {
        {932, 0x81, 0x80}, {932, 0x9F, 0xA0}, {932, 0xE0, 0xDF}, {932, 0xFC, 0xFD},
        {936, 0x81, 0x80}, {936, 0xFE, 0xFF}, {949, 0x81, 0x80}, {949, 0xFE, 0xFF},
        {950, 0x81, 0x80}, {950, 0xFE, 0xFF},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(dbcsLeadByte(c.codePage, c.lead)) << c.codePage << " " << int(c.lead);
        EXPECT_FALSE(dbcsLeadByte(c.codePage, c.notLead)) << c.codePage << " " << int(c.notLead);
    }
    for (unsigned codePage : {437u, 850u, 1252u, 65001u})
        for (int b = 0; b < 256; ++b) EXPECT_FALSE(dbcsLeadByte(codePage, static_cast<unsigned char>(b))) << codePage;
}

}  // namespace
}  // namespace tamsel
