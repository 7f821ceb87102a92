// base64 (standard and URL-safe), the device identifier's form, percent
// coding, and the service address rules.
#include <gtest/gtest.h>

#include <random>

#include "app/text.h"
#include "assistant/device_id.h"
#include "assistant/service_config.h"

namespace tamsel {
namespace {

// Each pair is checked both ways, so the empty string, one- and two-byte tails with their padding,
// and bytes that are not text (NUL and high bytes) must encode to the exact text and decode back
// unchanged.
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

// The decoder is lenient: it drops anything outside the standard alphabet, treats padding as
// optional, and keeps only whole bytes.
TEST(Base64, DecodeSkipsPaddingBlanksAndForeignLetters) {
    EXPECT_EQ(base64Decode("Zm9vYg"), "foob");          // padding left off
    EXPECT_EQ(base64Decode("Zm9v\r\nYmE =\n"), "fooba");  // line breaks and blanks inside
    EXPECT_EQ(base64Decode(" Z m 9 v "), "foo");
    EXPECT_EQ(base64Decode("-_-_-_--__"), "");          // the URL-safe letters are not ours
    EXPECT_EQ(base64Decode("===="), "");
    // One letter gives six bits, fewer than a byte, so nothing is produced; "Zm9" gives 18 bits,
    // which is two bytes with two bits left over.
    EXPECT_EQ(base64Decode("Z"), "");                   // six bits make no byte
    EXPECT_EQ(base64Decode("Zm9"), "fo");                // bits past the last byte dropped
}

// The seed is fixed, so every run uses the same bytes; the sizes cover every length modulo 3, the
// edges around 64, and one size past 65536.
TEST(Base64, RandomRoundTrip) {
    std::mt19937 rng(12345);
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 1000u, 65537u}) {
        std::string bytes(size, '\0');
        for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
        std::string text = base64Encode(bytes);
        // Standard output is always padded to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 =
        // 8 characters.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(base64Decode(text), bytes) << size;
        std::string url = base64UrlEncode(bytes);
        EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
        // URL-safe output has no padding, so its length is 4/3 of the input rounded up: 4 bytes
        // give (16 + 2) / 3 = 6 characters, and 1 byte gives 2.
        EXPECT_EQ(url.size(), (size * 4 + 2) / 3);
    }
}

TEST(Base64, UrlSafeAlphabetWithoutPadding) {
    // The bytes 0xfb 0xff map to the two letters where the alphabets differ, '-' and '_', which
    // stand in for '+' and '/'.
    EXPECT_EQ(base64UrlEncode(std::string("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(base64UrlEncode("f"), "Zg");
    EXPECT_EQ(base64UrlEncode("fo"), "Zm8");
    EXPECT_EQ(base64UrlEncode("foo"), "Zm9v");
}

// The identifier is the GUID, then a dash and the decimal number when there is one; without a GUID
// the dash stays in front of the number, and with neither part the identifier is empty.
TEST(DeviceId, Forms) {
    const std::u16string guid = u"0b6c1a2e-1111-2222-3333-444455556666";
    EXPECT_EQ(formatDeviceId(guid, 42u), "0b6c1a2e-1111-2222-3333-444455556666-42");
    EXPECT_EQ(formatDeviceId(guid, 4294967295u), "0b6c1a2e-1111-2222-3333-444455556666-4294967295");
    EXPECT_EQ(formatDeviceId(guid, 0u), "0b6c1a2e-1111-2222-3333-444455556666-0");
    EXPECT_EQ(formatDeviceId(guid, std::nullopt), "0b6c1a2e-1111-2222-3333-444455556666");
    EXPECT_EQ(formatDeviceId(std::nullopt, 7u), "-7");
    EXPECT_EQ(formatDeviceId(std::nullopt, std::nullopt), "");
}

// The length of the view decides where the value ends, unless a NUL comes first.
TEST(DeviceId, RegistryValueIsBoundedByItsReturnedSize) {
    // A value stored without its terminating NUL, inside a buffer whose next
    // characters are garbage: only the returned characters count.
    const char16_t buffer[] = u"abcd" u"XYZ";
    EXPECT_EQ(formatDeviceId(std::u16string_view(buffer, 4), 1u), "abcd-1");
    // With its NUL (and padding after it) the NUL ends it.
    const char16_t withNul[] = {u'a', u'b', 0, u'z', u'z'};
    EXPECT_EQ(formatDeviceId(std::u16string_view(withNul, 5), std::nullopt), "ab");
}

// Repeated calls give the same string, and it equals a fresh computation, so any cached value must
// match what computeDeviceId returns.
TEST(DeviceId, StableWithinTheRun) {
    std::string first = assistantDeviceId();
    EXPECT_EQ(assistantDeviceId(), first);
    EXPECT_EQ(first, computeDeviceId());
}

TEST(ServiceAddress, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        bool secure;
        std::uint32_t port;
        const char* origin;
    };
    // A port of 0 in the expected values means the URL gave none, and the origin then leaves it
    // out; a trailing "/" is allowed and does not appear in the origin.
    const Case cases[] = {
        {"https://api.tamsel.test", true, "api.tamsel.test", true, 0, "https://api.tamsel.test"},
        {"https://api.tamsel.test:8443/", true, "api.tamsel.test", true, 8443, "https://api.tamsel.test:8443"},
        {"http://127.0.0.1:5123", true, "127.0.0.1", false, 5123, "http://127.0.0.1:5123"},
        {"http://localhost", true, "localhost", false, 0, "http://localhost"},
        {"http://api.tamsel.test", false, "", false, 0, ""},
        {"http://127.0.0.1.evil.test", false, "", false, 0, ""},
        {"https://api.tamsel.test/v1", false, "", false, 0, ""},
        {"https://user@api.tamsel.test", false, "", false, 0, ""},
        {"https://api.tamsel.test:0", false, "", false, 0, ""},
        {"https://api.tamsel.test:70000", false, "", false, 0, ""},
        {"https://:443", false, "", false, 0, ""},
        {"ftp://api.tamsel.test", false, "", false, 0, ""},
        {"", false, "", false, 0, ""},
    };
    for (const Case& c : cases) {
        auto a = parseServiceAddress(c.url);
        ASSERT_EQ(a.has_value(), c.ok) << c.url;
        if (!a) continue;
        EXPECT_EQ(a->host, c.host) << c.url;
        EXPECT_EQ(a->secure, c.secure) << c.url;
        EXPECT_EQ(a->port, c.port) << c.url;
        EXPECT_EQ(a->origin, c.origin) << c.url;
    }
}

}  // namespace
}  // namespace tamsel
