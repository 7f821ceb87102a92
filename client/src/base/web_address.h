#pragma once
// Which addresses may be handed to a browser or the shell's opener.
#include <cstddef>
#include <string_view>

namespace tamsel {

// The longest address browsers and the Windows shell take.
inline constexpr std::size_t kMaxUrlLength = 2083;

// Addresses that may be handed to a browser: http and https only, with the
// scheme written exactly so, at most kMaxUrlLength characters, and nothing
// that could end the address early on a command line or a line of text:
// printable ASCII without blanks, double quotes or backslashes. A page's own
// links come percent-encoded, so none of these is a loss.
bool isOpenableUrl(std::string_view url);

}  // namespace tamsel
