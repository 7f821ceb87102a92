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
struct CommandOutputDecoder {
    explicit CommandOutputDecoder(std::string (*codePage)(std::string_view)) : fromCodePage(codePage) {}

    std::string (*fromCodePage)(std::string_view);

    std::string decode(std::string_view piece);
    // What is left once the output has ended.
    std::string finish();

    enum class Form : unsigned char { undecided, utf16, bytes };
    Form form = Form::undecided;
    std::string pending;  // bytes of a character not yet complete
};

}  // namespace tamsel
