/*
 * Tests for the text helpers of base/text.h: UTF-8 and UTF-16 conversion with replacement of
 * malformed input, cutting on character boundaries, the JSON writer and typed JSON reads, Base64,
 * hex and percent decoding, ASCII case folding and saturating decimal readers. Most tests are case
 * tables whose input is streamed beside each failing assertion, so a broken row names itself. The
 * JSON writer is checked byte for byte against nlohmann's compact dump, which makes that library
 * the reference for every quoting rule.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "base/text.h"

namespace tamsel {
namespace {

// The table fixes how many U+FFFD each malformed form yields: a truncated sequence gives one, an
// overlong two-byte form gives two, one per byte, and an encoded surrogate gives three.
TEST(Utf, ConversionsReplaceMalformedInputLikeTheSystem) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xFFz", u"a\uFFFDz"},            // a byte that never starts a sequence
        {"\xE2\x82", u"\uFFFD"},            // truncated sequence: one replacement
        {"\xC0\xAF", u"\uFFFD\uFFFD"},      // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
    };
    // Streaming the UTF-8 input as the message lets a failing row be told apart from the others.
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    }
    // An isolated high surrogate becomes U+FFFD; a pair becomes one character.
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'x', char16_t(0xD800), u'y'}), "x\xEF\xBF\xBDy");
    // A lone low surrogate is replaced just like a lone high one, by the three bytes EF BF BD.
    EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
    // A valid surrogate pair must come out as a single four-byte sequence, not as two replaced
    // halves.
    EXPECT_EQ(utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Utf, MakeValidKeepsGoodTextAndCutStaysOnCharacterBoundaries) {
    // Text that is already valid passes through unchanged, including a replacement character it
    // already holds.
    EXPECT_EQ(makeValidUtf8("caf\xC3\xA9 \xEF\xBF\xBD"), "caf\xC3\xA9 \xEF\xBF\xBD");
    // A stray continuation byte at the end is swapped for the three-byte replacement, not dropped.
    EXPECT_EQ(makeValidUtf8("ok\x81"), "ok\xEF\xBF\xBD");
    // "é" is two bytes: a 4-byte cut of "abcé" must not split it.
    EXPECT_EQ(cutUtf8("abc\xC3\xA9", 4), "abc");
    // With a limit of 5, "abc" plus the two-byte character fits exactly, so nothing is cut.
    EXPECT_EQ(cutUtf8("abc\xC3\xA9", 5), "abc\xC3\xA9");
    // A four-byte character under a three-byte limit leaves nothing: the cut drops a whole
    // character rather than keep part of it.
    EXPECT_EQ(cutUtf8("\xF0\x9F\x98\x80", 3), "");
}

TEST(Json, ResultTextNeverThrowsAndIsPerThread) {
    nlohmann::json j = {{"b", 1}, {"a", std::string("x\xFFy")}};
    // The members come out sorted ("a" before "b", though "b" was added first) and the invalid
    // byte is replaced, so the result is valid UTF-8.
    EXPECT_STREQ(jsonToResultText(j), "{\"a\":\"x\xEF\xBF\xBDy\",\"b\":1}");
    const char* first = jsonToResultText(nlohmann::json(1));
    std::string other;
    // The pointer kept in first must still read "1" after another thread's call, which shows the
    // returned buffer is per thread and not shared.
    std::thread([&] { other = jsonToResultText(nlohmann::json("t")); }).join();
    EXPECT_STREQ(first, "1");
    EXPECT_EQ(other, "\"t\"");
}

TEST(Json, TypedReadsTakeTheDefaultOnAnyOtherType) {
    nlohmann::json j = nlohmann::json::parse(
        R"({"b":"false","s":5,"i":"7","f":3.9,"neg":-2.5,"big":1e300,"ok":true})");
    // "b" holds the string "false", not a boolean, so the default true is returned.
    EXPECT_TRUE(jsonBool(j, "b", true));
    EXPECT_TRUE(jsonBool(j, "ok", false));
    EXPECT_EQ(jsonString(j, "s", "d"), "d");
    EXPECT_EQ(jsonInt(j, "i", 4), 4);
    // Numbers are cut toward zero: 3.9 reads as 3 and -2.5 as -2, and 1e300 saturates at INT64_MAX
    // instead of wrapping.
    EXPECT_EQ(jsonInt(j, "f", 0), 3);
    EXPECT_EQ(jsonInt(j, "neg", 0), -2);
    EXPECT_EQ(jsonInt(j, "big", 0), INT64_MAX);
    // A JSON value that is not an object yields the default rather than throwing.
    EXPECT_EQ(jsonInt(nlohmann::json::array(), "x", 9), 9);
}

TEST(Base64, StandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    // Padding follows the input length: one leftover byte gives "==", two give "=", and a multiple
    // of three gives none.
    for (const auto& [in, out] : cases) EXPECT_EQ(base64Encode(in), out);
}

TEST(SmallHelpers, HexRoundTripsAndRefusesMalformedText) {
    // Encoding writes lower case, while decoding takes mixed case.
    EXPECT_EQ(hexEncode(std::string("\x00\x7f\xff\x10", 4)), "007fff10");
    EXPECT_EQ(hexDecode("007FfF10"), std::string("\x00\x7f\xff\x10", 4));
    EXPECT_EQ(hexDecode(""), std::string());
    // Each bad case is refused as a whole: an odd length, a non-hex digit, a leading space, or a
    // "0x" prefix.
    for (const char* bad : {"0", "abc", "0g", " 0a", "0x"}) EXPECT_EQ(hexDecode(bad), std::nullopt) << bad;
}

TEST(SmallHelpers, PercentDecodingStrictRefusesWhatLenientKeeps) {
    struct Case {
        const char* in;
        std::optional<std::string> strict;  // plus as a blank
        std::string lenient;
    };
    // Lenient decoding keeps a "%" without two following characters as literal text; for "%zz1"
    // the expected result is a NUL byte followed by "1".
    const Case cases[] = {
        {"a%20b+c", "a b c", "a b c"},
        {"%2F%2f", "//", "//"},
        {"100%", std::nullopt, "100%"},
        {"%4", std::nullopt, "%4"},
        {"%zz1", std::nullopt, std::string("\0" "1", 2)},
    };
    for (const Case& c : cases) {
        // The second argument true makes "+" decode as a space; strict decoding refuses the whole
        // text at the first bad escape.
        EXPECT_EQ(percentDecodeStrict(c.in, true), c.strict) << c.in;
        EXPECT_EQ(percentDecodeLenient(c.in), c.lenient) << c.in;
    }
    // With false, "+" is kept as it is.
    EXPECT_EQ(percentDecodeStrict("a+b", false), "a+b");
}

TEST(SmallHelpers, AsciiCaseFoldingLeavesOtherBytesAlone) {
    // Only A-Z is folded; the bytes of a multibyte character are left untouched.
    EXPECT_EQ(lowerAscii("AbZ-\xC3\x84"), "abz-\xC3\x84");
    EXPECT_TRUE(equalsNoCaseAscii("Host", "hOST"));
    // Non-ASCII letters that differ only in case still compare unequal.
    EXPECT_FALSE(equalsNoCaseAscii("\xC3\x84", "\xC3\xA4"));
    EXPECT_FALSE(equalsNoCaseAscii("ab", "abc"));
    // The value is held to the inclusive range [0, 100].
    EXPECT_EQ(clampInt(-5, 0, 100), 0);
    EXPECT_EQ(clampInt(500, 0, 100), 100);
}

// A text quoted straight onto a reply is what the writer would make of it,
// byte for byte: each byte and each well-formed or malformed sequence, at
// every place of the sixteen-byte runs plain bytes are copied in and at the
// text's end, and after what the reply already holds.
TEST(JsonWriter, QuotedTextIsTheWritersForm) {
    // The pieces are every single byte, well-formed sequences at the edges of each length, and
    // malformed ones.
    std::vector<std::string> pieces;
    for (int c = 0; c < 256; ++c) pieces.emplace_back(1, static_cast<char>(c));
    for (const char* sequence : {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                                 "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
                                 // overlong, a surrogate, past U+10FFFF, cut short
                                 "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
                                 "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xE2\x82x", "\xC3"})
        pieces.emplace_back(sequence);
    std::vector<std::string> texts{""};
    for (const std::string& piece : pieces) {
        // Each piece goes into 40 'a's at the start, either side of the 16- and 32-byte marks, and
        // at the end (40), so it lands inside, across and after each copied run.
        for (std::size_t at : {0, 1, 14, 15, 16, 17, 31, 40}) {
            std::string text(40, 'a');
            text.insert(at, piece);
            texts.push_back(text);
        }
    }
    std::string long_;
    // Each repeat is 19 bytes, so 5000 of them make 95,000 bytes of backslashes, quotes, tabs and
    // two-byte characters.
    for (int i = 0; i < 5000; ++i) long_ += "C:\\Users\\\xC3\xA9t\xC3\xA9 \"q\"\t";
    texts.push_back(long_);
    // The same long text with a bad byte as its very last byte.
    texts.push_back(long_ + "\xFF");
    for (const std::string& text : texts) {
        // Writing after existing content checks that appending keeps what the reply already holds.
        std::string written = "{\"a\":1,\"b\":";
        appendJsonQuoted(written, text);
        // ASSERT stops at the first mismatch, so thousands of texts cannot flood the output; the
        // length identifies which text failed.
        ASSERT_EQ(written, "{\"a\":1,\"b\":" + dumpCompact(nlohmann::json(text))) << "length " << text.size();
        ASSERT_EQ(jsonQuoted(text), dumpCompact(nlohmann::json(text)));
    }
}

// The one JSON writer: whatever bytes a text holds, what it writes is JSON
// that reads back as the text (bad bytes replaced).
TEST(JsonWriter, EveryByteGivesAJsonStringThatReadsBack) {
    std::string text = "q\"b\\";
    for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
    text += "\x7f\xC3\xA9 \xFF\xC3 end";
    const std::string quoted = jsonQuoted(text);
    // With exceptions turned off, a parse failure returns a discarded value, and the is_string
    // check below reports it together with the text.
    const nlohmann::json back = nlohmann::json::parse(quoted, nullptr, false);
    ASSERT_TRUE(back.is_string()) << quoted;
    EXPECT_EQ(back.get<std::string>(), makeValidUtf8(text));
    EXPECT_EQ(jsonQuoted("tab\tnul" + std::string(1, '\0') + "\"x\""), R"("tab\tnul\u0000\"x\"")");

    // Members in the order they were added, strings by the same rules.
    nlohmann::ordered_json reply;
    reply["z"] = 1;
    reply["a"] = {{"y", text}, {"b", nullptr}};
    // ordered_json keeps insertion order, so "z" comes before "a" in the output.
    const std::string dumped = dumpOrdered(reply);
    EXPECT_TRUE(dumped.starts_with(R"({"z":1,"a":{"y":")")) << dumped;
    // The nested object must end with the text's tail and an explicit null.
    EXPECT_TRUE(dumped.ends_with(R"( end","b":null}})")) << dumped;
    EXPECT_EQ(nlohmann::json::parse(dumped)["a"]["y"], makeValidUtf8(text));
}

TEST(JsonWriter, NamesShownOnOneLineOrAsPlainText) {
    const std::string text = std::string("a\tb\r\nc\x01\x1f") + "\xC3\xA9\x7f";
    // Tab, CR and LF each become one space (CRLF therefore becomes two); other control bytes and
    // DEL are kept.
    EXPECT_EQ(oneLine(text), std::string("a b  c\x01\x1f") + "\xC3\xA9\x7f");
    // Without lines, the other control bytes are dropped; DEL and the multibyte character stay.
    EXPECT_EQ(plainText(text, false), "a b  c\xC3\xA9\x7f");
    // With lines allowed, CRLF becomes a single newline.
    EXPECT_EQ(plainText(text, true), "a b\nc\xC3\xA9\x7f");
    EXPECT_EQ(oneLine(""), "");
    EXPECT_EQ(plainText("", true), "");
}

// Every decimal reading saturates at its type's limits: the largest value
// reads as itself, anything past it as the limit, never cut or wrapped.
TEST(SmallHelpers, DecimalReadingsSaturateAtTheLimits) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const std::pair<const char*, std::int64_t> leading[] = {
        {"", 0}, {"abc", 0}, {"- 5", 0}, {"+-5", 0}, {" \t\n42x", 42}, {"+7", 7}, {"-13", -13},
        {"00000000000000000000000042", 42},
        {"922337203685477580", 922337203685477580}, {"9223372036854775806", kMax - 1},
        {"9223372036854775807", kMax}, {"9223372036854775808", kMax}, {"99999999999999999999999", kMax},
        {"-9223372036854775807", kMin + 1}, {"-9223372036854775808", kMin}, {"-9223372036854775809", kMin},
        {"-99999999999999999999999", kMin},
    };
    // Leading whitespace is skipped and at most one sign is taken; a sign followed by a space or
    // by a second sign reads as 0. Leading zeros do not cause an overflow.
    for (const auto& [text, value] : leading) EXPECT_EQ(parseLeadingInt(text), value) << text;

    constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
    const std::pair<const char*, std::uint64_t> unsignedCases[] = {
        {"", 0}, {"-5", 0}, {" +12 GB", 12}, {"17179869184", 17179869184ull},
        {"9223372036854775808", 9223372036854775808ull}, {"18446744073709551615", kUMax},
        {"18446744073709551616", kUMax}, {"99999999999999999999999", kUMax},
    };
    // A minus sign gives 0 rather than wrapping, and text after the digits (" GB") is ignored.
    for (const auto& [text, value] : unsignedCases) EXPECT_EQ(parseLeadingUnsigned(text), value) << text;

    const std::pair<const char*, std::optional<std::uint64_t>> whole[] = {
        {"0", 0}, {" 42\t", 42}, {"18446744073709551615", kUMax}, {"18446744073709551616", kUMax},
        {"", std::nullopt}, {"  ", std::nullopt}, {"+5", std::nullopt}, {"-1", std::nullopt},
        {"12a", std::nullopt}, {"1 2", std::nullopt},
    };
    // Whole-text reads allow surrounding whitespace but refuse any sign, inner text or blank
    // input, yet still saturate on overflow instead of refusing.
    for (const auto& [text, value] : whole) EXPECT_EQ(parseDecimal(text), value) << text;
}

}  // namespace
}  // namespace tamsel
