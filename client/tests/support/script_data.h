#pragma once
// Reading back what the program hands PowerShell: text it carries as
// base64 of UTF-16LE (-EncodedCommand, and each value a script holds as
// [Text.Encoding]::Unicode.GetString([Convert]::FromBase64String('...'))).
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace tamsel::test {

// Base64 of UTF-16LE back to UTF-8; an odd last byte is dropped.
inline std::string decodeUtf16Base64(std::string_view base64) {
    const std::string bytes = base64Decode(base64);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return utf16ToUtf8(units);
}

// Every value a script carries as data, decoded, in order.
inline std::vector<std::string> decodedValues(std::string_view script) {
    std::vector<std::string> values;
    constexpr std::string_view open = "FromBase64String('";
    for (std::size_t at = script.find(open); at != std::string_view::npos; at = script.find(open, at)) {
        at += open.size();
        values.push_back(decodeUtf16Base64(script.substr(at, script.find('\'', at) - at)));
    }
    return values;
}

}  // namespace tamsel::test
