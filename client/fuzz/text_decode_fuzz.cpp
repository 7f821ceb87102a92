// libFuzzer target: the decoders of outside text (percent, hex, base64, UTF-8
// and UTF-16) with the properties they promise: decoding never grows, an
// encoded value decodes back to itself, repaired text is valid UTF-8 and
// repairing it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "base/text.h"

namespace {

using fuzz::check;

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    for (bool plus : {false, true}) {
        if (auto strict = percentDecodeStrict(text, plus)) {
            check(strict->size() <= text.size());
            // Where the strict form accepts, the lenient one agrees with its form-encoded reading.
            if (plus) check(*strict == percentDecodeLenient(text));
        }
    }
    std::string lenient = percentDecodeLenient(text);
    check(lenient.size() <= text.size());

    if (auto bytes = hexDecode(text)) {
        check(bytes->size() * 2 == text.size());
        check(equalsNoCaseAscii(hexEncode(*bytes), text));
    } else {
        // Its own encoding of anything always decodes back.
        auto back = hexDecode(hexEncode(text));
        check(back && *back == text);
    }

    std::string b64 = base64Decode(text);
    check(b64.size() <= text.size());
    check(base64Decode(base64Encode(text)) == text);
    std::string url = base64UrlEncode(text);
    check(url.find_first_of("+/=") == std::string::npos);
    check(base64Decode(url).size() <= text.size());

    std::string valid = makeValidUtf8(text);
    check(isValidUtf8(valid));
    check(makeValidUtf8(valid) == valid);
    if (isValidUtf8(text)) check(valid == text);

    std::u16string wide = utf8ToUtf16(text);
    check(wide.size() <= text.size());
    std::string narrow = utf16ToUtf8(wide);
    check(narrow == valid);
    check(isValidUtf8(utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(data), size / 2))));

    for (std::size_t cap : {std::size_t{0}, std::size_t{1}, size / 3, size}) {
        std::string cut = cutUtf8(valid, cap);
        check(cut.size() <= cap && isValidUtf8(cut) && valid.starts_with(cut));
        std::u16string units = cutToCapacity(wide, cap);
        check(units.size() + 1 <= (cap == 0 ? 1 : cap) && wide.starts_with(units));
    }

    std::string lower = lowerAscii(text);
    check(lower.size() == text.size() && equalsNoCaseAscii(lower, text));
    (void)parseLeadingInt(text);
    return 0;
}
