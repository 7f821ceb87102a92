#pragma once
#include <string>
#include <string_view>

namespace tamsel {

// The body of a JSON string for hand-built replies (window titles, program
// names): a double quote or a backslash gets a backslash, tab, line feed and
// carriage return become one blank each, any other byte below 0x20 is written
// as \u00XX (a raw one is not JSON), and every other byte is copied as it is.
std::string jsonEscape(std::string_view utf8);

}  // namespace tamsel
