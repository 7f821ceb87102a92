#include "base/command_runner.h"

#include "base/text.h"

namespace tamsel {

std::string commandOutputToUtf8(std::string_view bytes, std::string (*fromCodePage)(std::string_view)) {
    if (makeValidUtf8(bytes) == bytes || !fromCodePage) return makeValidUtf8(bytes);
    return makeValidUtf8(fromCodePage(bytes));
}

namespace {

bool looksLikeUtf16(std::string_view b) {
    if (static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) return true;
    // Text in the Latin range: every second byte is zero. Console code pages
    // never write a zero byte.
    std::size_t pairs = b.size() / 2, zeroHigh = 0;
    for (std::size_t i = 0; i < pairs; ++i)
        if (b[2 * i + 1] == '\0' && b[2 * i] != '\0') ++zeroHigh;
    return zeroHigh * 2 >= pairs;
}

// Bytes at the end that start a UTF-8 character whose rest has not come yet.
std::size_t incompleteUtf8Tail(std::string_view b) {
    for (std::size_t back = 1; back <= 3 && back <= b.size(); ++back) {
        const auto c = static_cast<unsigned char>(b[b.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// The length of the code page text that ends on a whole character: all of
// it, or all but a lead byte whose second byte has not come yet. The text
// starts on a character, so pairs are counted from its start.
std::size_t completeDbcs(std::string_view b, bool (*isLeadByte)(unsigned char)) {
    std::size_t i = 0;
    while (i < b.size()) i += isLeadByte(static_cast<unsigned char>(b[i])) ? 2 : 1;
    return i > b.size() ? b.size() - 1 : b.size();
}

std::string utf16leToUtf8(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return utf16ToUtf8(units);
}

}  // namespace

bool dbcsLeadByte(unsigned codePage, unsigned char b) {
    switch (codePage) {
        case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        case 936:
        case 949:
        case 950: return b >= 0x81 && b <= 0xFE;
        default: return false;
    }
}

std::string CommandOutputDecoder::decode(std::string_view piece) {
    pending.append(piece);
    if (form == Form::undecided) {
        if (pending.size() < 2) return "";
        form = looksLikeUtf16(pending) ? Form::utf16 : Form::bytes;
        if (form == Form::utf16 && static_cast<unsigned char>(pending[0]) == 0xFF &&
            static_cast<unsigned char>(pending[1]) == 0xFE)
            pending.erase(0, 2);
    }
    std::size_t complete;
    if (form == Form::utf16) {
        complete = pending.size() & ~std::size_t{1};
        // A leading surrogate waits for its partner.
        if (complete >= 2 && (static_cast<unsigned char>(pending[complete - 1]) & 0xFC) == 0xD8) complete -= 2;
    } else {
        complete = pending.size() - incompleteUtf8Tail(pending);
        // Text that is not UTF-8 is the console code page's, whose two-byte
        // characters may be cut between pieces too.
        const std::string_view ready(pending.data(), complete);
        if (isLeadByte && makeValidUtf8(ready) != ready) complete = completeDbcs(pending, isLeadByte);
    }
    std::string_view ready(pending.data(), complete);
    std::string out = form == Form::utf16 ? utf16leToUtf8(ready) : commandOutputToUtf8(ready, fromCodePage);
    pending.erase(0, complete);
    return out;
}

std::string CommandOutputDecoder::finish() {
    std::string rest;
    rest.swap(pending);
    if (form != Form::utf16) return commandOutputToUtf8(rest, fromCodePage);
    // A lone byte or surrogate left at the end is a broken character.
    std::string out = utf16leToUtf8(rest);
    if (rest.size() % 2) out += "\xEF\xBF\xBD";
    return out;
}

}  // namespace tamsel
