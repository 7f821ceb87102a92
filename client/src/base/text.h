#pragma once
// Text at the program's borders: UTF-8 inside, UTF-16 at Windows calls, and
// JSON replies that never throw on bad bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamsel {

// Portable UTF-8 <-> UTF-16 conversions. Malformed input is not an error: each
// bad sequence or unpaired surrogate becomes U+FFFD, as the Windows conversion
// with code page 65001 does.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// Wide text (UTF-16 on Windows, UTF-32 on the host) to and from UTF-8, so that
// portable code holding Windows paths converts them the same on both builds.
std::string wideTextToUtf8(std::wstring_view text);
std::wstring utf8ToWideText(std::string_view text);

// folder + "\\" + name, without doubling a separator the folder ends with.
std::wstring joinPath(std::wstring_view folder, std::wstring_view name);

// The same text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string makeValidUtf8(std::string_view text);

// At most maxBytes bytes of text, never ending inside a UTF-8 character.
std::string cutUtf8(std::string_view text, std::size_t maxBytes);

// Compact JSON text with keys in ascending byte order; invalid UTF-8 inside
// strings is replaced instead of throwing. Every JSON text the program writes
// comes from here or dumpOrdered: the one writer, whose strings
// are always JSON (control bytes escaped, bad bytes replaced).
std::string dumpCompact(const nlohmann::json& value);

// The same for a value whose members keep the order they were added in: the
// replies whose byte order the page reads.
std::string dumpOrdered(const nlohmann::ordered_json& value);

// text as one JSON string, quotes included, for the few replies that print
// their numbers in a fixed format around it.
std::string jsonQuoted(std::string_view text);
// The same, written onto the end of out: for a reply that carries another
// reply's whole text as one string.
void appendJsonQuoted(std::string& out, std::string_view text);
// A buffer on the stack that a long text is written into through `p` and
// moved onto the end of `out` in pieces: the text is then neither grown a
// byte at a time nor given room that must be cleared first.
struct TextPieces {
    explicit TextPieces(std::string& to) : out(to) {}
    TextPieces(const TextPieces&) = delete;
    TextPieces& operator=(const TextPieces&) = delete;
    // Makes sure a step of up to `need` bytes (at most 64) fits at p.
    void room(std::size_t need) {
        if (static_cast<std::size_t>(buf + sizeof buf - p) < need) flush();
    }
    void flush() {
        out.append(buf, static_cast<std::size_t>(p - buf));
        p = buf;
    }
    std::string& out;
    char buf[2048];
    char* p = buf;
};

// Writes at p the escape of c, a '"', a '\\' or a byte below 0x20, as the JSON
// writer writes it (at most six bytes); returns the end.
inline char* putJsonEscape(char* p, unsigned c) {
    static constexpr char kHex[] = "0123456789abcdef";
    *p++ = '\\';
    switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\f': *p++ = 'f'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
            *p++ = 'u';
            *p++ = '0';
            *p++ = '0';
            *p++ = kHex[(c >> 4) & 15];
            *p++ = kHex[c & 15];
    }
    return p;
}

// A name read from the system, shown on one line: each tab, line feed and
// carriage return becomes one blank.
std::string oneLine(std::string_view text);

// A text read from the system with no control bytes left but, when
// keepLines, its line breaks: tabs become blanks; line feeds and carriage
// returns become blanks too, or, with keepLines, a line feed stays and a
// carriage return goes; every other byte below 0x20 is left out.
std::string plainText(std::string_view text, bool keepLines);

// The calling thread's result text, holding the compact serialisation of
// value; valid until this thread calls it again.
const char* jsonToResultText(const nlohmann::json& value);

// Standard base64 (A-Z a-z 0-9 + /, "=" padding).
std::string base64Encode(std::string_view bytes);
// The same, written onto the end of out.
void appendBase64(std::string& out, std::string_view bytes);
// The URL-safe alphabet ("-" and "_") without padding.
std::string base64UrlEncode(std::string_view bytes);
// Never fails: every character outside the standard alphabet ("=", blanks,
// line breaks, "-", "_") is skipped, and bits left over at the end dropped.
std::string base64Decode(std::string_view text);

// Whole gigabytes (2^30 bytes), rounded half up: the one rounding every disk
// size shown by the page uses.
std::uint64_t roundedGiB(std::uint64_t bytes);

// Typed reads that take the default when the key is missing or has another
// JSON type, so a hand-edited or foreign file never throws out of a load.
bool jsonBool(const nlohmann::json& obj, const char* key, bool def);
std::string jsonString(const nlohmann::json& obj, const char* key, const std::string& def);
std::int64_t jsonInt(const nlohmann::json& obj, const char* key, std::int64_t def);

// ASCII letters folded to lower case; every other byte as it is.
char lowerAscii(char c);
std::string lowerAscii(std::string_view text);
// Equal when only the case of ASCII letters differs.
bool equalsNoCaseAscii(std::string_view a, std::string_view b);

// The value of one hexadecimal digit; -1 for any other character.
int hexDigitValue(char c);
// Lowercase hex of bytes.
std::string hexEncode(std::string_view bytes);
// The bytes of a hex text (either case); nullopt for an odd length or a
// character that is not a hex digit.
std::optional<std::string> hexDecode(std::string_view hex);

// Percent-decoding for input that must be well formed (request paths, query
// parameters): nullopt for a "%" not followed by two hex digits. plusIsSpace
// reads "+" as a blank (form encoding).
std::optional<std::string> percentDecodeStrict(std::string_view text, bool plusIsSpace);
// Percent-decoding that never fails, for values read back from a browser's
// redirect: "+" is a blank, a "%" with fewer than two characters after it
// stays as it is, and a character after "%" that is not a hex digit counts 0.
std::string percentDecodeLenient(std::string_view text);
// Percent-encoding of UTF-8 bytes for an address: ASCII letters, digits and
// the characters of keep stay as they are, every other byte becomes %XX.
std::string percentEncode(std::string_view utf8, std::string_view keep = "-._~");

// The one decimal reading: each of these saturates at its type's limits
// instead of wrapping or cutting a digit off.
// Leading blanks, one sign, decimal digits; what follows them is ignored, and
// no digits read as 0.
std::int64_t parseLeadingInt(std::string_view text);
// The same without a minus sign (one reads as 0), up to 2^64 - 1.
std::uint64_t parseLeadingUnsigned(std::string_view text);
// Decimal digits and nothing else but blanks (space, tab) around them; none
// for an empty text, a sign or any other character.
std::optional<std::uint64_t> parseDecimal(std::string_view text);
std::int64_t clampInt(std::int64_t value, std::int64_t lo, std::int64_t hi);

// A UTF-16 text cut to fit a buffer of `capacity` units including the
// terminator, never ending on half a surrogate pair.
std::u16string cutToCapacity(std::u16string_view text, std::size_t capacity);

}  // namespace tamsel
