#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_runner_win.h"
#include "maintenance/reliability.h"
#include "maintenance/repair.h"
#include "maintenance/repair_win.h"
#include "support/planted_programs_win.h"
#include "support/script_recorder_win.h"
#include "support/windows_fs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace tamsel {
namespace {

using namespace std::chrono_literals;

constexpr auto kJobLimit = 120s;  // only ever reached when something is broken

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

nlohmann::json repairStatus() { return nlohmann::json::parse(diagStatus()); }

// Polls the job, as the page does, until its output holds text or it ends.
std::string waitForOutput(const std::string& text) {
    const ULONGLONG deadline = GetTickCount64() + 120000;
    for (;;) {
        nlohmann::json s = repairStatus();
        std::string output = s["output"];
        if (output.find(text) != std::string::npos || s["running"] == false || GetTickCount64() > deadline)
            return output;
        Sleep(20);
    }
}

// Replaces the seams for one test; a job still running at the end (after a
// failed assertion) is cancelled and waited for first.
struct ScopedRepairSeams {
    RepairSeams previous;
    explicit ScopedRepairSeams(RepairSeams seams) : previous(setRepairSeams(std::move(seams))) {}
    ~ScopedRepairSeams() {
        diagCancel();
        EXPECT_TRUE(waitRepairJobIdle(kJobLimit));
        setRepairSeams(std::move(previous));
    }
};

// The catalogue with one row's command replaced.
RepairSeams withCommand(const std::string& id, const std::wstring& command) {
    RepairSeams seams = defaultRepairSeams();
    for (RepairAction& a : seams.catalogue)
        if (a.id == id) a.command = command;
    return seams;
}

TEST(ReliabilityOnWindows, ReportFromWmi) {
    const std::string report = diagReport();
    nlohmann::json parsed = nlohmann::json::parse(report);  // throws, and fails the test, when it is not JSON
    ASSERT_TRUE(parsed.is_object());
    if (!underWine()) GTEST_SKIP() << "not Wine: this machine's records vary (" << parsed["events"].size() << " events)";
    // Wine's reliability classes hold no rows.
    EXPECT_EQ(report, "{\"score\":-1.0,\"history\":[],\"events\":[]}");
}

TEST(ReliabilityOnWindows, CollectorTask) {
    const int result = diagEnableCollector();
    if (!underWine()) GTEST_SKIP() << "not Wine: the answer depends on this machine's task (" << result << ")";
    EXPECT_EQ(result, 1);  // Wine has no such task
}

// Copies of the programs the repairs start, saved where the program was
// started from (its current folder), never run: the system's own programs do.
// (Copies beside the test program would sit in the build folder that every
// test program, and the real program they start, share.)
TEST(RepairJobsOnWindows, PlantedCopiesOfSystemProgramsNeverRun) {
    test::TempDir dir;
    test::PlantedPrograms inCurrent(dir.path().wstring(), test::plantedSystemNames());
    ASSERT_TRUE(inCurrent.ready()) << inCurrent.why();
    test::CurrentFolder current(dir.path().wstring());
    ASSERT_TRUE(current.changed());

    // The system's own programs answer (Wine's ipconfig knows no /flushdns and
    // says so; a planted recorder writes nothing).
    for (const char* id : {"flushdns", "spooler"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(diagRun(id), 0);
        ASSERT_TRUE(waitRepairJobIdle(kJobLimit));
        std::string output = repairStatus()["output"];
        std::size_t body = output.find("\n\n");
        ASSERT_NE(body, std::string::npos) << output;
        EXPECT_NE(output.find_first_not_of("\r\n", body), output.find("[finished")) << output;
    }
    {
        // Wine has no wsreset of its own: a recorder stands in the system folder.
        test::ScopedScriptRecorder system(L"wsreset.exe");
        ASSERT_TRUE(system.ready()) << system.why();
        ASSERT_EQ(diagRun("wsreset"), 0);
        ASSERT_TRUE(waitRepairJobIdle(kJobLimit));
        EXPECT_EQ(repairStatus()["exitCode"], 0) << repairStatus()["output"];
        EXPECT_EQ(system.scripts().size(), 1u);
    }
    // Wine's schtasks has no such task to switch on and answers so; a planted
    // recorder would answer 0.
    const int collector = diagEnableCollector();
    if (underWine()) {
        EXPECT_EQ(collector, 1);
    }
    EXPECT_FALSE(inCurrent.anyRan()) << "a copy in the current folder ran";
}

TEST(RepairJobsOnWindows, CancelEndsTheCommandAndEverythingItStarted) {
    test::TempDir dir;
    // A copy of ping under a name no other process has: a program that runs
    // for minutes and can be found afterwards.
    const std::wstring childName = L"repairchild" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const fs::path child = dir.path() / childName;
    ASSERT_TRUE(CopyFileW(systemProgramPath(L"ping.exe").c_str(), child.wstring().c_str(), FALSE));
    const fs::path script = dir / "repair.cmd";
    const std::string childPath = child.string();
    test::writeFileText(script, "@echo off\r\n"
                                "for /l %%i in (1,1,300) do echo progress line %%i\r\n"
                                "start \"\" /b \"" + childPath + "\" -n 600 127.0.0.1 >nul\r\n"
                                "echo child started\r\n"
                                "\"" + childPath + "\" -n 600 127.0.0.1 >nul\r\n"
                                "echo not reached\r\n");
    ScopedRepairSeams seams(withCommand("sfc", L"call \"" + script.wstring() + L"\""));

    ASSERT_EQ(diagRun("sfc"), 0);
    std::string output = waitForOutput("child started");
    ASSERT_NE(output.find("child started"), std::string::npos) << output;
    EXPECT_NE(output.find("progress line 300\n"), std::string::npos);
    EXPECT_EQ(output.rfind("> Repair system files (SFC)\n\nprogress line 1\n", 0), 0u) << output.substr(0, 80);

    // Both children: the one in the background and the one the script waits on.
    std::vector<HANDLE> children;
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (children.size() < 2 && GetTickCount64() < deadline) {
        for (HANDLE h : children) CloseHandle(h);
        children.clear();
        for (DWORD id : test::processesNamed(childName))
            if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id)) children.push_back(h);
        if (children.size() < 2) Sleep(20);
    }
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(repairStatus()["running"], true);

    diagCancel();
    ASSERT_TRUE(waitRepairJobIdle(kJobLimit));
    nlohmann::json s = repairStatus();
    EXPECT_EQ(s["exitCode"], 1);
    output = s["output"];
    EXPECT_TRUE(output.ends_with("\n\n[finished, exit code 1]")) << output.substr(output.size() - 60);
    EXPECT_EQ(output.find("not reached"), std::string::npos);
    for (HANDLE h : children) {
        EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0) << "a child outlived the cancelled repair";
        CloseHandle(h);
    }
    EXPECT_TRUE(test::processesNamed(childName).empty());
}

TEST(RepairJobsOnWindows, FinishedJobKeepsItsOutcomeAndIsJoinedAtQuit) {
    test::TempDir dir;
    const fs::path script = dir / "quick.cmd";
    test::writeFileText(script, "@echo off\r\necho caf\xC3\xA9 done\r\nexit 3\r\n");
    ScopedRepairSeams seams(withCommand("flushdns", L"call \"" + script.wstring() + L"\""));

    ASSERT_EQ(diagRun("flushdns"), 0);
    ASSERT_TRUE(waitRepairJobIdle(kJobLimit));
    nlohmann::json s = repairStatus();
    EXPECT_EQ(s["id"], "flushdns");
    EXPECT_EQ(s["exitCode"], 3);
    EXPECT_NE(s["output"].get<std::string>().find("caf\xC3\xA9 done\n"), std::string::npos) << s["output"];
    EXPECT_TRUE(stopRepairJob(kJobLimit));
}

TEST(RepairJobsOnWindows, CommandThatDoesNotExist) {
    ScopedRepairSeams seams(withCommand("wsreset", L"tamsel-no-such-program-22.exe"));
    ASSERT_EQ(diagRun("wsreset"), 0);
    ASSERT_TRUE(waitRepairJobIdle(kJobLimit));
    nlohmann::json s = repairStatus();
    EXPECT_NE(s["exitCode"], 0);
    EXPECT_EQ(s["running"], false);
}

TEST(RepairJobsOnWindows, TempRepairEmptiesTheFolderWithoutEnteringLinks) {
    test::TempDir dir;
    const fs::path root = dir / "temp";
    const fs::path target = dir / "target";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(target);
    test::writeFileText(root / "a.tmp", std::string(1000, 'a'));
    test::writeFileText(root / "sub" / "deeper" / "b.tmp", "b");
    test::writeFileText(target / "keep.txt", "keep");
    const std::string noLink = test::makeDirectoryLink(root / "link", target);
    test::LinkRemover removeLink{root / "link"};

    RepairSeams replaced = defaultRepairSeams();
    replaced.runner = windowsRepairRunner([&] { return root.wstring(); });
    ScopedRepairSeams seams(std::move(replaced));
    ASSERT_EQ(diagRun("temp"), 0);
    ASSERT_TRUE(waitRepairJobIdle(kJobLimit));
    nlohmann::json s = repairStatus();
    EXPECT_EQ(s["exitCode"], 0);
    const std::string output = s["output"];
    EXPECT_EQ(output.rfind("> Clear temporary files\n\nEmptying ", 0), 0u) << output;
    EXPECT_NE(output.find("Deleted 0.0 MB."), std::string::npos) << output;

    EXPECT_TRUE(fs::exists(root));
    EXPECT_FALSE(fs::exists(root / "a.tmp"));
    EXPECT_FALSE(fs::exists(root / "sub"));
    EXPECT_EQ(test::readFileText(target / "keep.txt"), "keep");
    if (!noLink.empty()) GTEST_SKIP() << "link part not run: " << noLink;
    EXPECT_TRUE(test::isReparse(root / "link"));
}

TEST(RepairJobsOnWindows, TempRepairRefusesPlacesThatMustNotBeEmptied) {
    wchar_t windowsFolder[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windowsFolder, MAX_PATH), 0u);
    for (std::wstring folder : {std::wstring(L"C:\\"), std::wstring(windowsFolder), std::wstring()}) {
        RepairSeams replaced = defaultRepairSeams();
        replaced.runner = windowsRepairRunner([folder] { return folder; });
        ScopedRepairSeams seams(std::move(replaced));
        ASSERT_EQ(diagRun("temp"), 0);
        ASSERT_TRUE(waitRepairJobIdle(kJobLimit));
        nlohmann::json s = repairStatus();
        EXPECT_EQ(s["exitCode"], 1);
        const std::string output = s["output"];
        EXPECT_EQ(output.find("Emptying"), std::string::npos) << output;
    }
    EXPECT_TRUE(fs::exists(fs::path(windowsFolder) / "system32"));
}

}  // namespace
}  // namespace tamsel
