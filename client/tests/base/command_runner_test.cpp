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

}  // namespace
}  // namespace tamsel
