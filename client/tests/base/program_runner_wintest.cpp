// The bounded runner of a program by its full path: arguments reach it as
// exactly the texts given, its exit code comes back, and at the deadline it
// and what it started are ended. script_recorder.exe, copied under a name of
// the test's own, keeps its command line and can be held until an event.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/command_runner_win.h"
#include "base/handles_win.h"
#include "base/text_win.h"
#include "support/child_win.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

struct Probe {
    test::TempDir dir;
    fs::path exe;
    explicit Probe(const std::string& name) : exe(dir / name) {
        CopyFileW((fs::path(test::thisExecutable()).parent_path() / "script_recorder.exe").c_str(), exe.c_str(), FALSE);
    }
    std::string recorded() const {
        std::ifstream in(dir / "recorded.txt", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        if (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    void exitWith(int code) const { std::ofstream(dir / "exit_code.txt") << code; }
    void holdOn(const std::wstring& event) const { std::ofstream(dir / "hold_event.txt") << wideToUtf8(event); }
};

TEST(ProgramRunner, ArgumentsArriveAsGivenAndTheExitCodeComesBack) {
    Probe probe("runner_probe.exe");
    ASSERT_TRUE(fs::exists(probe.exe));
    probe.exitWith(1062);
    ProgramRun run = runProgramCapture(probe.exe.wstring(), {"stop", "a b", "say \"hi\"", "C: & echo x", "%USERNAME%", "tail\\"}, 60000);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1062u);
    std::string expected = "\"";
    expected.append(probe.exe.string()).append(R"(" stop "a b" "say \"hi\"" "C: & echo x" %USERNAME% tail\)");
    EXPECT_EQ(probe.recorded(), expected);

    ProgramRun missing = runProgramCapture((probe.dir / "absent.exe").wstring(), {}, 60000);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(runProgramCapture(L"", {}, 60000).started);
}

TEST(ProgramRunner, TheDeadlineEndsTheProgram) {
    Probe probe("held_probe.exe");
    const std::wstring eventName = L"TamselRunnerHold" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle hold(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(hold);
    probe.holdOn(eventName);
    ProgramRun run = runProgramCapture(probe.exe.wstring(), {"x"}, 1500);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1u);
    // Ended, not left behind waiting for the event.
    EXPECT_TRUE(test::processesNamed(L"held_probe.exe").empty());
    SetEvent(hold.get());
}

TEST(ProgramRunner, ConsoleOutputIsDecoded) {
    const std::string utf16("O\0K\0 \0\xE9\0", 8);
    EXPECT_EQ(consoleOutputToUtf8(utf16), "OK \xC3\xA9");
    EXPECT_EQ(consoleOutputToUtf8("plain \xC3\xA9"), "plain \xC3\xA9");
}

}  // namespace
}  // namespace tamsel
