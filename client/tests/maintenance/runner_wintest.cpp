#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/command_runner_win.h"
#include "maintenance/powershell_win.h"
#include "support/bounded_call.h"
#include "support/temp_dir.h"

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

TEST(CommandRunner, OutputIsCutAfterTheMebibyte) {
    test::TempDir dir;
    const auto file = dir / "big.txt";
    std::string line(1023, 'a');
    line += '\n';
    std::string text;
    for (int i = 0; i < 3 * 1024; ++i) text += line;
    test::writeFileText(file, text);
    std::uint32_t code = 99;
    // The limit only guards against a hang: the run ends when `type` does, which takes long on a busy machine.
    std::string out = runCommandCapture(L"type \"" + file.wstring() + L"\"", 600000, &code);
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

TEST(CommandRunner, TimeLimitBoundsTheWholeRun) {
    EndEndlessPrograms cleanup;
    // Holds its output open the whole time: the call still ends at the limit.
    std::uint32_t code = 0;
    test::returnsWithin(120s, "the run went on past its 1 s limit", [&] {
        return runCommandCapture(kEndlessCommand, 1000, &code);
    });
    if (code == 0) GTEST_SKIP() << "ping does not wait here; no endless child to bound";
    EXPECT_EQ(code, 259u);  // still running, left running

    // A command that starts an endless program sharing its output and ends
    // at once: the caller does not wait for that program (its own limit is
    // far beyond the bound of this wait).
    code = 99;
    test::returnsWithin(120s, "the run waited for a program its command started and left", [&] {
        return runCommandCapture(L"start /b " + kEndlessCommand, 3600000, &code);
    });
    EXPECT_EQ(code, 0u);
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
