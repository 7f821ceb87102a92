#include <windows.h>

#include <gtest/gtest.h>

#include "base/case_fold.h"

namespace tamsel {
namespace {

// The rule's table is CharLowerW's, unit for unit: the single-character form
// (a unit in place of a pointer) and the buffer form alike.
TEST(CaseFoldOnWindows, EveryUnitLowersAsCharLowerW) {
    const char16_t* lower = lowerTable();
    int differing = 0;
    for (std::uint32_t c = 1; c < 65536; ++c) {
        const auto packed = reinterpret_cast<ULONG_PTR>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c))));
        wchar_t buffer[1] = {static_cast<wchar_t>(c)};
        CharLowerBuffW(buffer, 1);
        if (lower[c] != static_cast<char16_t>(packed & 0xFFFF) || lower[c] != static_cast<char16_t>(buffer[0])) {
            if (++differing <= 10)
                ADD_FAILURE() << std::hex << "U+" << c << ": table " << int(lower[c]) << ", CharLowerW "
                              << (packed & 0xFFFF) << ", CharLowerBuffW " << int(buffer[0]);
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace tamsel
