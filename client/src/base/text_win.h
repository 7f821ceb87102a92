#pragma once
// UTF-8 <-> UTF-16 at Windows calls (code page 65001, two passes).
#include <string>
#include <string_view>

namespace tamsel {

std::wstring utf8ToWide(std::string_view text);
std::wstring utf8ToWide(const char* text);
std::string wideToUtf8(std::wstring_view text);
std::string wideToUtf8(const wchar_t* text);

}  // namespace tamsel
