#pragma once
// The one case rule for Windows names (paths, file names, extensions,
// program names): each UTF-16 unit lowered on its own by the table CharLowerW
// applies. That is Unicode's simple lower-case mapping where it goes both ways
// (dotted capital I, the Kelvin and Ohm signs, capital sharp s and the
// title-case digraphs stay as they are), so no unit outside ASCII ever
// lowers into ASCII. The table is ours and the same on both builds, so host
// tests see what Windows does.
//
// ASCII-only tokens of a protocol or a format (header names, ".exe" looked
// for in a command) may use lowerAscii instead: for them the two agree.
#include <string>
#include <string_view>

namespace tamsel {

// 65,536 entries, one a UTF-16 unit; surrogates stay as they are, so a
// character outside the basic plane is never lowered, as on Windows.
const char16_t* lowerTable();

// Lowered unit by unit. Host wide text holds whole characters: one past
// 0xFFFF stays as it is, as its two units would on Windows.
std::wstring lowerName(std::wstring_view text);
std::u16string lowerName(std::u16string_view text);
// Equal when lowered.
bool equalsNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace tamsel
