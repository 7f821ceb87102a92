// Base64, standard and URL-safe.
#include <gtest/gtest.h>

#include <random>

#include "base/text.h"

namespace tamsel {
namespace {

// Each pair is checked in both directions, tying encode and decode to the same padded standard
// alphabet; the last case is built with an explicit length of three so the leading NUL byte is
// kept, and its bytes map to the letters '/' and '+'.
TEST(Base64, KnownVectorsBothWays) {
    struct Case {
        std::string bytes, encoded;
    };
    const Case cases[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.encoded) << c.bytes;
        EXPECT_EQ(base64Decode(c.encoded), c.bytes) << c.encoded;
    }
}

TEST(Base64, DecodeSkipsPaddingBlanksAndForeignLetters) {
    EXPECT_EQ(base64Decode("Zm9vYg"), "foob");          // padding left off
    EXPECT_EQ(base64Decode("Zm9v\r\nYmE =\n"), "fooba");  // line breaks and blanks inside
    EXPECT_EQ(base64Decode(" Z m 9 v "), "foo");
    EXPECT_EQ(base64Decode("-_-_-_--__"), "");          // the URL-safe letters are not ours
    EXPECT_EQ(base64Decode("===="), "");
    EXPECT_EQ(base64Decode("Z"), "");                   // six bits make no byte
    EXPECT_EQ(base64Decode("Zm9"), "fo");                // bits past the last byte dropped
}

TEST(Base64, RandomRoundTrip) {
    std::mt19937 rng(12345);
    // The sizes cover every remainder modulo three, plus the edges around 64 and 65536.
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 1000u, 65537u}) {
        std::string bytes(size, '\0');
        for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
        std::string text = base64Encode(bytes);
        // Padded output rounds up to whole groups of four: 5 bytes give (5+2)/3*4 = 8 characters.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(base64Decode(text), bytes) << size;
        std::string url = base64UrlEncode(bytes);
        EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
        // Unpadded output is ceil(size*4/3): 5 bytes give (20+2)/3 = 7, one fewer than the padded
        // 8 because the '=' is dropped.
        EXPECT_EQ(url.size(), (size * 4 + 2) / 3);
    }
}

TEST(Base64, UrlSafeAlphabetWithoutPadding) {
    // The bits 11111011 11111111 split into 6-bit groups 62, 63 and 60, with the last group filled
    // out by two zero bits; these map to '-', '_' and '8'.
    EXPECT_EQ(base64UrlEncode(std::string("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(base64UrlEncode("f"), "Zg");
    EXPECT_EQ(base64UrlEncode("fo"), "Zm8");
    EXPECT_EQ(base64UrlEncode("foo"), "Zm9v");
}

}  // namespace
}  // namespace tamsel
