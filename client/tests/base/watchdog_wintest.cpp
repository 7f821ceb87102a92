// Every Windows test program names a case that never returns and ends itself,
// so a hang shows as that case's name rather than a silent time-out of the
// whole program.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/command_runner_win.h"
#include "support/child_win.h"
#include "support/windows_fs.h"

namespace tamsel {
namespace {

// Run only as a child of the test below.
TEST(CaseWatchdogChild, DISABLED_NeverReturns) {
    std::printf("waiting for ever\n");
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, INFINITE);
}

TEST(CaseWatchdog, ACaseThatNeverReturnsIsNamedAndEndsTheProgram) {
    std::string out;
    std::uint32_t code = 0;
    {
        test::EnvOverride limit(L"TAMSEL_CASE_LIMIT_S", L"1");
        out = runCommandCaptureUtf8(L"\"" + test::thisExecutable() +
                                        L"\" --gtest_also_run_disabled_tests "
                                        L"--gtest_filter=CaseWatchdogChild.DISABLED_NeverReturns",
                                    120000, &code);
    }
    EXPECT_EQ(code, 124u) << out;
    // What the case printed before it hung is kept, then its name.
    const std::size_t printed = out.find("waiting for ever");
    const std::size_t named = out.find("[  HUNG    ] CaseWatchdogChild.DISABLED_NeverReturns still running after 1 s");
    ASSERT_NE(printed, std::string::npos) << out;
    ASSERT_NE(named, std::string::npos) << out;
    EXPECT_LT(printed, named) << out;
}

}  // namespace
}  // namespace tamsel
