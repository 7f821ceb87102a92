#include <windows.h>

#include <gtest/gtest.h>

#include "base/command_runner.h"

namespace tamsel {
namespace {

// The portable table of lead bytes is the system's, byte for byte, for the
// double-byte console code pages and for single-byte ones.
TEST(CommandOutputOnWindows, LeadBytesAreTheSystemsForEveryConsoleCodePage) {
    for (unsigned codePage : {932u, 936u, 949u, 950u, 437u, 850u, 1252u}) {
        CPINFO info{};
        if (!GetCPInfo(codePage, &info)) {
            ADD_FAILURE() << "code page " << codePage << " is not installed";
            continue;
        }
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(dbcsLeadByte(codePage, static_cast<unsigned char>(b)),
                      IsDBCSLeadByteEx(codePage, static_cast<BYTE>(b)) != FALSE)
                << codePage << " byte " << b;
    }
}

}  // namespace
}  // namespace tamsel
