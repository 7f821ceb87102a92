// libFuzzer target: the decoder of a command's output as it comes through the
// pipe in pieces. The first byte picks the console code page (a double-byte
// one or not), the second where the output is cut. Whatever the bytes and
// the cuts, what comes out is UTF-8; and output in the code page alone reads
// the same however it is cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/command_runner.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

namespace {

unsigned g_codePage = 932;

bool leadByte(unsigned char b) { return tamsel::dbcsLeadByte(g_codePage, b); }

// A stand-in conversion that keeps pairs together: each character becomes
// one marker, so cutting a pair in two shows as two.
std::string fromCodePage(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (leadByte(b)) {
            out += i + 1 < bytes.size() ? "\xE3\x80\x80" : "\xEF\xBF\xBD";
            ++i;
        } else {
            out += b < 0x80 ? std::string(1, static_cast<char>(b)) : std::string("\xC2\xB7");
        }
    }
    return out;
}

std::string decode(std::string_view bytes, std::size_t every) {
    tamsel::CommandOutputDecoder decoder(fromCodePage, leadByte);
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += every) out += decoder.decode(bytes.substr(at, every));
    return out + decoder.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    fuzz::Input in = fuzz::input(data, size);
    static const unsigned pages[] = {932, 936, 949, 950, 437};
    g_codePage = pages[in.byte() % 5];
    const std::size_t every = 1 + in.byte() % 16;
    const std::string_view bytes = in.rest;

    const std::string cut = decode(bytes, every);
    check(tamsel::makeValidUtf8(cut) == cut);
    // Text of the code page with no stretch that reads as UTF-8 beyond
    // ASCII: cutting it anywhere changes nothing.
    bool plain = !bytes.empty() && bytes[0] != '\0' && bytes.size() >= 2 && bytes[1] != '\0';
    for (std::size_t i = 0; plain && i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0 || (b >= 0x80 && b < 0xA0 && !leadByte(b))) plain = false;
    }
    if (plain && tamsel::makeValidUtf8(bytes) != bytes) {
        bool eachPieceForeign = true;
        for (std::size_t at = 0; at < bytes.size(); at += 1) {
            const auto b = static_cast<unsigned char>(bytes[at]);
            if (b >= 0xC2 && b <= 0xF4) eachPieceForeign = false;
        }
        if (eachPieceForeign) check(cut == decode(bytes, bytes.size()));
    }
    return 0;
}
