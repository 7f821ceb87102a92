#pragma once
// Runs one command line through cmd.exe without a window and collects what it
// writes to standard output and standard error.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

constexpr std::size_t kCommandOutputCap = 1048576;  // reading stops at 1 MiB or more

// Portable: the command output as UTF-8. Text that is already valid UTF-8 is
// kept; anything else is taken as the console code page and converted by
// fromCodePage (on Windows: the OEM code page).
std::string commandOutputToUtf8(std::string_view bytes, std::string (*fromCodePage)(std::string_view));

// A command's output turned into UTF-8 as it arrives, one piece at a time: a
// character cut between two pieces waits for its rest. Output that begins as
// UTF-16 (a byte-order mark, or the zero high bytes of plain text, as sfc
// writes into a pipe) is read as UTF-16 to its end; any other output as
// commandOutputToUtf8 reads it.
// True when byte b starts a two-byte character in the double-byte console
// code pages (932 Japanese, 936 Simplified Chinese, 949 Korean, 950
// Traditional Chinese), by the lead-byte ranges those code pages define;
// false for every byte of any other code page.
bool dbcsLeadByte(unsigned codePage, unsigned char b);

struct CommandOutputDecoder {
    // leadByte tells the lead bytes of the console code page (none when null):
    // a lead byte at a piece's end waits for its second byte.
    explicit CommandOutputDecoder(std::string (*codePage)(std::string_view), bool (*leadByte)(unsigned char) = nullptr)
        : fromCodePage(codePage), isLeadByte(leadByte) {}

    std::string (*fromCodePage)(std::string_view);
    bool (*isLeadByte)(unsigned char);

    std::string decode(std::string_view piece);
    // What is left once the output has ended.
    std::string finish();

    enum class Form : unsigned char { undecided, utf16, bytes };
    Form form = Form::undecided;
    std::string pending;  // bytes of a character not yet complete
};

}  // namespace tamsel
