#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "base/command_runner_win.h"
#include "maintenance/powershell_win.h"
#include "support/bounded_call.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"

namespace tamsel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(CommandRunner, OutputExitCodesAndStandardError) {
    std::uint32_t code = 99;
    EXPECT_EQ(runCommandCapture(L"rem nothing", 10000, &code), "");
    EXPECT_EQ(code, 0u);
    code = 99;
    runCommandCapture(L"exit /b 3", 10000, &code);
    EXPECT_EQ(code, 3u);
    std::string both = runCommandCapture(L"echo out& echo err 1>&2", 10000, &code);
    EXPECT_NE(both.find("out"), std::string::npos) << both;
    EXPECT_NE(both.find("err"), std::string::npos) << both;
}

// A limit no test waits out: the run ends only when its command does.
constexpr std::uint32_t kNoLimitMs = 0xFFFFFFFFu;

TEST(CommandRunner, OutputIsCutAfterTheMebibyte) {
    test::TempDir dir;
    const auto file = dir / "big.txt";
    std::string line(1023, 'a');
    line += '\n';
    // Half a mebibyte past the cap, many times a pipe's buffer: a reader that
    // stopped at the cap would leave `type` blocked on the full pipe for good.
    std::string text;
    for (std::size_t i = 0; i < kCommandOutputCap / 1024 + 512; ++i) text += line;
    test::writeFileText(file, text);
    std::uint32_t code = 99;
    const std::string out = test::returnsWithin(10min, "type never ended: the output past the cap was not drained", [&] {
        return runCommandCapture(L"type \"" + file.wstring() + L"\"", kNoLimitMs, &code);
    });
    EXPECT_EQ(code, 0u) << "type did not end by itself";
    EXPECT_GE(out.size(), kCommandOutputCap);
    EXPECT_LE(out.size(), kCommandOutputCap + 4095);
    EXPECT_EQ(out.substr(0, 1024), line);
}

// A program that runs for a day (Wine and Windows both carry ping): it never
// ends by itself while a test waits.
const std::wstring kEndlessCommand = L"ping -n 86400 127.0.0.1 >nul";

// Ends the endless programs a test left running.
struct EndEndlessPrograms {
    ~EndEndlessPrograms() { runCommandCapture(L"taskkill /f /im ping.exe >nul 2>&1", 60000, nullptr); }
};

bool anyNotIn(const std::vector<DWORD>& now, const std::vector<DWORD>& before) {
    for (DWORD id : now)
        if (std::find(before.begin(), before.end(), id) == before.end()) return true;
    return false;
}

TEST(CommandRunner, TimeLimitBoundsTheWholeRun) {
    EndEndlessPrograms cleanup;
    // Its command never ends and holds the output open the whole time: the
    // call coming back at all, with the command still running, shows that
    // the limit ended it. The bound only stops a hang.
    std::uint32_t code = 0;
    test::returnsWithin(10min, "the run with a 1 s limit never came back while its command ran on", [&] {
        return runCommandCapture(kEndlessCommand, 1000, &code);
    });
    if (code == 0) GTEST_SKIP() << "ping does not wait here; no endless child to bound";
    EXPECT_EQ(code, 259u);  // still running, left running
    // On a busy machine the limit can end the wait before the shell has
    // started ping: it is left running, so ping shows up.
    std::vector<DWORD> first;
    EXPECT_TRUE(test::pollUntil([&] { return !(first = test::processesNamed(L"ping.exe")).empty(); }, 10min))
        << "the endless program never ran or is gone";

    // A command that starts an endless program sharing its output and ends
    // at once: the caller comes back when the command ends, while that
    // program still holds the output open (with no limit of its own the call
    // would otherwise wait on it for good).
    code = 99;
    test::returnsWithin(10min, "the run waited for a program its command started and left", [&] {
        return runCommandCapture(L"start /b " + kEndlessCommand, kNoLimitMs, &code);
    });
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(anyNotIn(test::processesNamed(L"ping.exe"), first)) << "the program the command left is gone";
}

TEST(CommandRunner, ConsoleCodePageOutputBecomesUtf8) {
    std::string out = runCommandCaptureUtf8(L"echo caf\u00e9", 10000);
    EXPECT_NE(out.find("caf\xC3\xA9"), std::string::npos) << out;
}

TEST(PowerShellRunner, RunsTheEncodedScript) {
    auto start = Clock::now();
    std::uint32_t seven = runPowerShell("exit 7");
    if (seven != 7)
        GTEST_SKIP() << "powershell.exe did not run the script (exit " << seven << " after " << secondsSince(start)
                     << " s): PowerShell is a stub under Wine";
    EXPECT_EQ(runPowerShellTry(""), 0u);
    EXPECT_EQ(runPowerShellTry("throw 'x'"), 1u);
    EXPECT_EQ(runPowerShellTry("if (" + powerShellString("it's $(a) `b;\r\n") + " -ne \"it's `$(a) ``b;`r`n\") { throw 'changed' }"), 0u);
}

}  // namespace
}  // namespace tamsel
