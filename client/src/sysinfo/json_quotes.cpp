/*
 * Escapes JSON text through escapeJsonString, choosing the Unicode escape form for every control
 * byte.
 */
#include "sysinfo/json_quotes.h"

#include "base/text.h"

namespace tamsel {

std::string jsonEscapeQuotes(std::string_view text) {
    return escapeJsonString(text, [](unsigned char) { return ControlByte::Unicode; });
}

}  // namespace tamsel
