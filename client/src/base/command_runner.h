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

}  // namespace tamsel
