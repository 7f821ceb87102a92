#pragma once
// Building a Windows command line from separate arguments, so that no text
// from outside is ever read as more than the one argument it is.
#include <string>
#include <string_view>

namespace tamsel {

// A command-line argument quoted by the rules CommandLineToArgvW reads.
std::string quoteWindowsArgument(std::string_view arg);

}  // namespace tamsel
