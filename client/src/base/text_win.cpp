/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page calls in two passes. The first pass
 * only asks for the length, and the second fills a string of exactly that size. Empty, oversized
 * or unconvertible input gives an empty string, and the pointer overloads take null as empty.
 */
#include <windows.h>

#include "base/text_win.h"

namespace tamsel {

std::wstring utf8ToWide(std::string_view text) {
    // Lengths past the largest int would not survive the cast to the call's int length.
    if (text.empty() || text.size() > 0x7fffffffu) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring utf8ToWide(const char* text) {
    return text ? utf8ToWide(std::string_view(text)) : std::wstring();
}

std::string wideToUtf8(std::wstring_view text) {
    if (text.empty() || text.size() > 0x7fffffffu) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return "";
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string wideToUtf8(const wchar_t* text) {
    return text ? wideToUtf8(std::wstring_view(text)) : std::string();
}

}  // namespace tamsel
