/*
 * Quotes one argument so that CommandLineToArgvW reads it back unchanged.
 */
#include "base/command_line.h"

namespace tamsel {

std::string quoteWindowsArgument(std::string_view arg) {
    // Non-empty text with no space, tab, newline, vertical tab or quote passes as it is; empty
    // text becomes a pair of quotes.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled, plus one more to escape the quote, so two become
        // five.
        if (c == '"') out.append(slashes * 2 + 1, '\\');
        else out.append(slashes, '\\');
        slashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled so the closing quote is not escaped.
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

}  // namespace tamsel
