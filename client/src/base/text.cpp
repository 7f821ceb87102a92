/*
 * Converts and shapes text at the program's edges. decodeOne, a maximal-subpart UTF-8 decoder,
 * feeds the UTF-16, wide-text and repair conversions. The JSON quoting judges high bytes with that
 * same decoder, so every path replaces the same bytes with U+FFFD. appendJsonQuoted writes plain
 * bytes straight into a TextPieces stack buffer and falls back to dumpCompact on malformed input.
 * The rest are stateless helpers: base64, hex and percent coding, saturating decimal reading, and
 * typed JSON reads with defaults.
 */
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/thread_scratch.h"

namespace tamsel {
namespace {

// A genuine U+FFFD in the input decodes to this same value, so callers that must tell it from an
// error compare the bytes.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i. Follows the WHATWG/Unicode
// "maximal subpart" rule so that each malformed sequence yields one U+FFFD,
// which is also what MultiByteToWideChar(CP_UTF8) produces.
char32_t decodeOne(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) { ++i; return b0; }
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so they take the single-byte
    // replacement, as do stray continuation bytes and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; cp = b0 & 0x0F;
        // E0 needs A0 or more next, refusing overlong forms; ED is capped at 9F so the surrogates
        // D800..DFFF never decode. Only the first continuation byte is narrowed; the loop resets
        // the range to 80..BF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; cp = b0 & 0x07;
        // F0 needs 90 or more (no overlong forms) and F4 at most 8F, keeping the result at or
        // below U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else { ++i; return kReplacement; }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        // A sequence truncated by the end of text yields one replacement for all its bytes: a
        // final E2 82 gives a single U+FFFD.
        if (j >= text.size()) { i = j; return kReplacement; }
        unsigned char b = byte(j);
        // A wrong byte ends the sequence before itself and is decoded again as a new start: E0 80
        // gives one U+FFFD for E0 and another for 80.
        if (b < lo || b > hi) { i = j; return kReplacement; }
        lo = 0x80; hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // One unit per input byte always suffices: a four-byte sequence becomes two units, shorter
    // ones one.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = decodeOne(text, i);
        // U+1F600 minus 0x10000 is 0xF600, giving D800+0x3D = D83D and DC00+0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        // Only a high surrogate directly followed by a low one combines; any other surrogate unit
        // becomes U+FFFD on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::string makeValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t cp = decodeOne(text, i);
        // A real EF BF BD also decodes to kReplacement, so its bytes are compared to keep it as it
        // was; well-formed sequences are copied byte for byte.
        if (cp == kReplacement && !(i - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD"))
            appendUtf8(out, kReplacement);
        else
            out.append(text.substr(start, i - start));
    }
    return out;
}

std::string cutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // text[maxBytes] exists because text is longer than maxBytes. Example: 61 C3 A9 cut to 2 finds
    // A9 at index 2, steps back to index 1 and returns just 61.
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// Indent -1 is compact, ensure_ascii false keeps UTF-8 as it is, and error_handler_t::replace
// writes U+FFFD for invalid UTF-8 instead of throwing.
std::string dumpCompact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dumpOrdered(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i]; 0 where it is
// malformed, which the JSON writer judges by the same rules as decodeOne.
std::size_t wellFormedLength(std::string_view text, std::size_t i) {
    std::size_t end = i;
    // A real EF BF BD decodes to kReplacement too; the byte comparison keeps it as a three-byte
    // character instead of reporting it malformed.
    if (decodeOne(text, end) == kReplacement && text.substr(i, end - i) != "\xEF\xBF\xBD") return 0;
    return end - i;
}

bool plainJsonByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

void appendJsonQuoted(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.reserve(start + text.size() + text.size() / 8 + 2);
    TextPieces pieces(out);
    char*& p = pieces.p;
    *p++ = '"';
    const std::size_t n = text.size();
    const char* const s = text.data();
    std::size_t i = 0;
    while (i < n) {
        // 32 bytes cover the largest step: a 16-byte store, then up to 15 plain bytes followed by
        // a six-byte escape or a four-byte character.
        pieces.room(32);  // a step below writes fewer
#if defined(__SSE2__)
        // Sixteen bytes at a time: all are stored, and the pointer moves past
        // those that stand for themselves; the first other byte is written below.
        if (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            // Marks quotes, backslashes and control bytes; max(v, 1F) equals 1F exactly when a
            // byte is at most 1F, an unsigned comparison SSE2 has no direct instruction for.
            const __m128i other =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                             _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F)));
            // Bytes stored past the first special one are overwritten by the writes that follow,
            // since p moves only past the plain ones.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
            // The movemask of v itself marks the bytes of 0x80 and up.
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(other) | _mm_movemask_epi8(v));
            if (mask == 0) {
                p += 16;
                i += 16;
                continue;
            }
            // The lowest set bit is the first byte needing care; the bytes before it are already
            // in place, and the scalar code below handles that byte.
            const auto plain = static_cast<unsigned>(__builtin_ctz(mask));
            p += plain;
            i += plain;
        }
#endif
        const auto c = static_cast<unsigned char>(s[i]);
        if (plainJsonByte(c)) {
            *p++ = static_cast<char>(c);
            ++i;
        } else if (c >= 0x80) {
            const std::size_t length = wellFormedLength(text, i);
            // Bytes already flushed past start are cut off by the resize, and those still in the
            // buffer are dropped because the return skips pieces.flush().
            if (length == 0) {
                // Malformed bytes are rare: the writer's own way replaces them.
                out.resize(start);
                out += dumpCompact(nlohmann::json(std::string(text)));
                return;
            }
            for (std::size_t k = 0; k < length; ++k) *p++ = s[i + k];
            i += length;
        } else {
            p = putJsonEscape(p, c);
            ++i;
        }
    }
    *p++ = '"';
    // Without this, the text still held in the buffer, closing quote included, would never reach
    // out.
    pieces.flush();
}

std::string jsonQuoted(std::string_view text) {
    std::string out;
    appendJsonQuoted(out, text);
    return out;
}

std::string oneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string plainText(std::string_view text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (keepLines && c == '\n') out += c;
        else if (c == '\t' || (!keepLines && (c == '\n' || c == '\r'))) out += ' ';
        else if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out;
}

const char* jsonToResultText(const nlohmann::json& value) {
    // ResultText is declared only to serve as a type argument to threadScratch.
    struct ResultText;
    std::string& result = threadScratch<std::string, ResultText>();
    result = dumpCompact(value);
    return result.c_str();
}

namespace {

// One pass over the input with the output reserved up front: WAV clips and
// screenshots of several megabytes go through here on every assistant turn.
void appendBase64WithAlphabet(std::string& out, std::string_view bytes, const char* alphabet, bool pad) {
    const std::size_t whole = bytes.size() / 3, rest = bytes.size() % 3;
    const std::size_t at = out.size();
    // Output length is fixed up front: 5 bytes give 4 characters plus either 4 more with padding
    // (8) or rest + 1 = 3 more without (7).
    out.resize(at + whole * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1)));
    char* o = out.data() + at;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < whole; ++i, b += 3) {
        const unsigned v = (b[0] << 16) | (b[1] << 8) | b[2];
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // The last one or two bytes sit at the top of v as if zeros followed: one byte yields two
    // characters, two bytes three, and padding completes the group.
    if (rest > 0) {
        unsigned v = b[0] << 16;
        if (rest == 2) v |= b[1] << 8;
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        if (rest == 2) *o++ = alphabet[(v >> 6) & 63];
        else if (pad) *o++ = '=';
        if (pad) *o++ = '=';
    }
}

std::string base64WithAlphabet(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    appendBase64WithAlphabet(out, bytes, alphabet, pad);
    return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    return base64WithAlphabet(
        bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

void appendBase64(std::string& out, std::string_view bytes) {
    appendBase64WithAlphabet(out, bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64UrlEncode(std::string_view bytes) {
    return base64WithAlphabet(
        bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string base64Decode(std::string_view text) {
    static constexpr auto kValues = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        for (int c = 0; c < 26; ++c) {
            t['A' + c] = static_cast<signed char>(c);
            t['a' + c] = static_cast<signed char>(26 + c);
        }
        for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<signed char>(52 + c);
        t['+'] = 62;
        t['/'] = 63;
        return t;
    }();
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    // Bits gather six at a time and a byte leaves whenever eight are pending. For "TWE=": T and W
    // give 'M' (77), E gives 'a' (97), "=" is skipped and 2 bits drop, so the result is "Ma".
    std::uint32_t acc = 0;
    int pending = 0;
    for (char ch : text) {
        int v = kValues[static_cast<unsigned char>(ch)];
        if (v < 0) continue;  // padding, line breaks, blanks, url-safe letters
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out += static_cast<char>((acc >> pending) & 0xFF);
        }
    }
    return out;
}

std::uint64_t roundedGiB(std::uint64_t bytes) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    // A remainder of half a GiB or more rounds up: 1.5 GiB gives 2, one byte less gives 1.
    return bytes / kGiB + ((bytes % kGiB) >= kGiB / 2 ? 1 : 0);
}

bool jsonBool(const nlohmann::json& obj, const char* key, bool def) {
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() ? it->get<bool>() : def;
}

std::string jsonString(const nlohmann::json& obj, const char* key, const std::string& def) {
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : def;
}

std::int64_t jsonInt(const nlohmann::json& obj, const char* key, std::int64_t def) {
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return def;
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    double d = it->get<double>();
    // NaN takes the default; infinities fall into the bounds below. 9.2e18 lies just under
    // INT64_MAX, so the cast is always in range; -2.7 truncates to -2.
    if (std::isnan(d)) return def;
    // Floating-point values are truncated, and held inside the 64-bit range.
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

}  // namespace tamsel

namespace tamsel {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

bool equalsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hexEncode(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        unsigned char u = static_cast<unsigned char>(c);
        out.push_back(digits[u >> 4]);
        out.push_back(digits[u & 15]);
    }
    return out;
}

std::optional<std::string> hexDecode(std::string_view hex) {
    // An odd length fails before any work; "0A" and "0a" both give the byte 10.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigitValue(hex[i]), lo = hexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::optional<std::string> percentDecodeStrict(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // A "%" needs two characters after it: a final "%4" fails, while a final "%41" decodes
            // to 'A'.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// With the default keep, "a b" gives "a%20b" and é (C3 A9) gives "%C3%A9".
std::string percentEncode(std::string_view utf8, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size() * 3);
    for (char ch : utf8) {
        auto c = static_cast<unsigned char>(ch);
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum || keep.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string percentDecodeLenient(std::string_view text) {
    // hexDigitValue's -1 is clamped to 0, so "%G1" decodes to the byte 0x01.
    auto digit = [](char c) { return std::max(hexDigitValue(c), 0); };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

bool isLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The decimal digits from text[i] on, i moved past them; saturates at
// `limit`, never wrapping.
std::uint64_t readDigits(std::string_view text, std::size_t& i, std::uint64_t limit) {
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // value*10 + digit stays within limit exactly when value <= (limit - digit) / 10 in
        // integer division, so no step overflows; once at limit, further digits keep it there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return value;
}

}  // namespace

std::int64_t parseLeadingInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isLeadingBlank(text[i])) ++i;
    bool negative = false;
    // One sign only: "--5" stops at the second sign and reads 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative magnitude may reach 2^63, one past INT64_MAX, so "-9223372036854775808" reads
    // exactly INT64_MIN.
    const std::uint64_t magnitude = readDigits(text, i, negative ? kMax + 1 : kMax);
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // 2^63 cannot be negated as an int64_t, so that magnitude maps straight to INT64_MIN.
    return magnitude > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

std::uint64_t parseLeadingUnsigned(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isLeadingBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    return readDigits(text, i, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::size_t i = 0;
    const std::uint64_t value = readDigits(text, i, std::numeric_limits<std::uint64_t>::max());
    // i == 0 means no digit; i short of the size means a sign or other character. Too large a
    // number saturates rather than failing.
    if (i == 0 || i != text.size()) return std::nullopt;
    return value;
}

std::int64_t clampInt(std::int64_t value, std::int64_t lo, std::int64_t hi) {
    return std::min(std::max(value, lo), hi);
}

std::u16string cutToCapacity(std::u16string_view text, std::size_t capacity) {
    if (capacity == 0) return {};
    std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    // Capacity 4 on a 5-unit text keeps 3 units, or 2 when the third is a high surrogate whose
    // partner was cut off.
    if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    return std::u16string(text.substr(0, n));
}


std::string wideTextToUtf8(std::wstring_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (wchar_t c : text) {
        auto v = static_cast<std::uint32_t>(c);
        // Only a 4-byte wchar_t can exceed 0xFFFF; values past U+10FFFF become U+FFFD, and lone
        // surrogate values are left for utf16ToUtf8 to replace.
        if (v > 0xFFFF && v <= 0x10FFFF) {
            v -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(v > 0xFFFF ? 0xFFFD : v));
        }
    }
    return utf16ToUtf8(units);
}

std::wstring utf8ToWideText(std::string_view text) {
    std::u16string units = utf8ToUtf16(text);
    std::wstring out;
    out.reserve(units.size());
    // A 2-byte wchar_t takes the units as they are; otherwise surrogate pairs are joined back into
    // one value.
    if constexpr (sizeof(wchar_t) == 2) {
        for (char16_t u : units) out.push_back(static_cast<wchar_t>(u));
    } else {
        for (std::size_t i = 0; i < units.size(); ++i) {
            std::uint32_t v = units[i];
            if (v >= 0xD800 && v < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
                v = 0x10000 + ((v - 0xD800) << 10) + (units[++i] - 0xDC00);
            out.push_back(static_cast<wchar_t>(v));
        }
    }
    return out;
}

std::wstring joinPath(std::wstring_view folder, std::wstring_view name) {
    std::wstring out(folder);
    // An empty folder gives the name alone, with no leading separator.
    if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out += L'\\';
    out += name;
    return out;
}

}  // namespace tamsel
