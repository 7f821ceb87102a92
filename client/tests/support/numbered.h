#pragma once
// Names made of a prefix and a number, for tests that fill a store with many
// entries. Built by appending: GCC 12 warns falsely about "literal" + string.
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::test {

inline std::string numbered(std::string_view prefix, std::int64_t n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

inline std::u16string numbered(std::u16string_view prefix, std::int64_t n) {
    std::u16string out(prefix);
    for (char c : std::to_string(n)) out += static_cast<char16_t>(c);
    return out;
}

}  // namespace tamsel::test
