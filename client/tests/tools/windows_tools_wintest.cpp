// The Windows tools on this machine's ports, in the test prefix: the real
// registry, sc.exe and the Spooler service, processes, the temp folder and the
// Recycle Bin. Explorer is never restarted here (it holds Wine's desktop): a
// recorder stands in for that one port.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "agent/actions.h"
#include "agent/executor.h"
#include "agent/journal.h"
#include "base/command_runner_win.h"
#include "base/handles_win.h"
#include "base/known_folder_win.h"
#include "base/text_win.h"
#include "support/child_win.h"
#include "support/script_recorder_win.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"
#include "tools/windows_tools.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Presence of the variable alone decides whether tests that change machine state run.
// ReportsOverPlantedEntries later reads its value back as the fixture drive name.
bool underFixtures() { return std::getenv("TAMSEL_FIXTURE_DRIVE") != nullptr; }

// Any root other than localMachine maps to HKEY_CURRENT_USER, so the two enum values are the only
// roots these helpers reach.
HKEY rootKey(RegRoot root) { return root == RegRoot::localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Reads through a fresh system port rather than through the seam the tools use. Checks therefore
// see what is stored in the registry, not what a tool reports.
std::optional<RegistryValue> rawRead(RegRoot root, const std::string& sub, const std::string& name) {
    return systemWindowsToolPort().registry.read(root, sub, name);
}
// Opens the key, or creates it if missing, with set rights only, and writes the bytes unchanged. A
// string value must therefore carry its own UTF-16 terminator in `bytes`.
void rawSet(RegRoot root, const std::string& sub, const std::string& name, const RegistryValue& v) {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(rootKey(root), utf8ToWide(sub).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), utf8ToWide(name).c_str(), 0, v.type,
                             reinterpret_cast<const BYTE*>(v.bytes.data()), static_cast<DWORD>(v.bytes.size())),
              ERROR_SUCCESS);
}
// The result is ignored, so deleting a value that is already absent simply leaves the state as the
// tests want it.
void rawDelete(RegRoot root, const std::string& sub, const std::string& name) {
    RegDeleteKeyValueW(rootKey(root), utf8ToWide(sub).c_str(), utf8ToWide(name).c_str());
}

// This machine's ports with Explorer's restart recorded instead of done, and
// the tools registered over them, for one test.
struct RealWindows {
    // Counts calls to the recorded Explorer restart. The registry test checks it against five
    // calls for each Explorer row.
    int explorerRestarts = 0;
    test::ScopedToolRegistry table;
    // The port copy is installed before the tools are registered. Its restart hook captures
    // `this`, so the seam has to be reset, as the destructor does, before this object goes away.
    RealWindows() {
        WindowsToolPort ports = systemWindowsToolPort();
        ports.shell.restartExplorer = [this] {
            ++explorerRestarts;
            return true;
        };
        windowsToolSeam().install(ports);
        ToolRegistry::registerWindowsTools();
    }
    ~RealWindows() { windowsToolSeam().reset(); }

    // Runs the tool as the agent would, through executeAction with default guardrails. An error
    // code is expected to be empty for every call and is reported with the tool's name, but the
    // result is returned either way.
    ToolResult call(const std::string& tool, json args = json::object()) {
        std::string code;
        ToolResult r = executeAction(GuardrailSettings{}, test::act(tool, std::move(args)), code);
        EXPECT_EQ(code, "") << tool;
        return r;
    }
};

// For every row of the tweak table, this test checks both cases: a value that was missing before,
// and a value that was present before. Each case is checked through apply and revert.
TEST(WindowsToolsOnWindows, EveryRowAppliedAndRevertedInTheRegistry) {
    if (!underFixtures()) GTEST_SKIP() << "writes Windows settings: runs only in the test prefix";
    RealWindows windows;
    int explorerRows = 0;
    for (const auto& row : windowsTweakTable()) {
        SCOPED_TRACE(row.name);
        if (row.restartExplorer) ++explorerRows;
        // Both backup entries for the row are cleared first, so a backup left from an earlier run
        // cannot decide what revert restores.
        rawDelete(RegRoot::currentUser, kTweakBackupKey, row.name);
        rawDelete(RegRoot::currentUser, kTweakBackupKey, std::string(row.name) + ".orig");
        // A value that was missing is missing again afterwards.
        rawDelete(row.root, row.subKey, row.valueName);
        ToolResult r = windows.call("win.tweak", {{"name", row.name}});
        ASSERT_TRUE(r.ok) << r.detail;
        EXPECT_EQ(rawRead(row.root, row.subKey, row.valueName), dwordValue(row.onValue));
        EXPECT_TRUE(windows.call("win.revert", {{"name", row.name}}).ok);
        EXPECT_EQ(rawRead(row.root, row.subKey, row.valueName), std::nullopt);
        // A value that was there comes back, applied twice or not.
        rawSet(row.root, row.subKey, row.valueName, dwordValue(7));
        EXPECT_TRUE(windows.call("win.tweak", {{"name", row.name}}).ok);
        EXPECT_TRUE(windows.call("win.tweak", {{"name", row.name}}).ok);
        EXPECT_TRUE(windows.call("win.revert", {{"name", row.name}}).ok);
        EXPECT_EQ(rawRead(row.root, row.subKey, row.valueName), dwordValue(7));
    }
    // Every row that restarts Explorer makes five tool calls here: tweak, revert, tweak, tweak,
    // revert. With three such rows, the count must be 15.
    EXPECT_EQ(windows.explorerRestarts, explorerRows * 5);
}

// A REG_SZ value replaced by the tweak's DWORD must come back with its type and exact bytes,
// because the comparison is against the whole RegistryValue.
TEST(WindowsToolsOnWindows, AStringValueComesBackAsAString) {
    if (!underFixtures()) GTEST_SKIP() << "writes Windows settings: runs only in the test prefix";
    RealWindows windows;
    const std::string metrics = "Control Panel\\Desktop\\WindowMetrics";
    RegistryValue text;
    text.type = REG_SZ;
    // Builds "1" as UTF-16: two bytes for the character (wchar_t is two bytes on Windows), then
    // two zero bytes as the terminator, four bytes in all.
    for (wchar_t c : std::wstring(L"1")) text.bytes.append(reinterpret_cast<const char*>(&c), sizeof(c));
    text.bytes.append(2, '\0');
    rawSet(RegRoot::currentUser, metrics, "MinAnimate", text);
    ASSERT_TRUE(windows.call("win.tweak", {{"name", "animations_off"}}).ok);
    EXPECT_EQ(rawRead(RegRoot::currentUser, metrics, "MinAnimate"), dwordValue(0));
    ASSERT_TRUE(windows.call("win.revert", {{"name", "animations_off"}}).ok);
    EXPECT_EQ(rawRead(RegRoot::currentUser, metrics, "MinAnimate"), text);
}

TEST(WindowsToolsOnWindows, ThemeThenUndoThroughTheJournal) {
    if (!underFixtures()) GTEST_SKIP() << "writes Windows settings: runs only in the test prefix";
    RealWindows windows;
    test::ScopedAppData data;
    test::ScopedJournal journal;
    // The light theme is set first, so switching to dark has a change to make and the undo has a
    // value to put back.
    rawSet(RegRoot::currentUser, kThemeKey, "AppsUseLightTheme", dwordValue(1));
    const json args = {{"mode", "dark"}};
    ToolResult r = windows.call("win.theme", args);
    ASSERT_TRUE(r.ok) << r.detail;
    // The same args go to the tool and to the journal, so the journal entry at index 0 names the
    // change that journalUndoTool rolls back.
    journalRecord(test::act("win.theme", args), r.ok, r.detail);
    EXPECT_EQ(rawRead(RegRoot::currentUser, kThemeKey, "AppsUseLightTheme"), dwordValue(0));
    EXPECT_EQ(journalUndoTool(0), "rolled back 1 change");
    EXPECT_EQ(rawRead(RegRoot::currentUser, kThemeKey, "AppsUseLightTheme"), dwordValue(1));
}

// Returns 0 when the manager or the service can't be opened or queried. No SERVICE_* state equals
// 0, so callers comparing with SERVICE_RUNNING treat a failure as not running.
DWORD spoolerState() {
    UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueService service(manager ? OpenServiceW(manager.get(), L"Spooler", SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS status{};
    if (!service || !QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

// The service's state, waited for until it is `state` (bounded).
bool serviceReaches(DWORD state) {
    UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueService service(manager ? OpenServiceW(manager.get(), L"Spooler", SERVICE_QUERY_STATUS) : nullptr);
    if (!service) return false;
    // Polls every 50 ms for up to 60 seconds. It returns false straight away if the service can't
    // be opened or a query fails, rather than waiting out the time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service.get(), &status)) return false;
        if (status.dwCurrentState == state) return true;
        Sleep(50);
    }
    return false;
}

TEST(WindowsToolsOnWindows, SpoolerStoppedAndStartedThroughScAndTheJournal) {
    if (!underFixtures()) GTEST_SKIP() << "changes a service: runs only in the test prefix";
    {
        UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        UniqueService service(manager ? OpenServiceW(manager.get(), L"Spooler", SERVICE_QUERY_STATUS) : nullptr);
        if (!service) GTEST_SKIP() << "no Spooler service here";
    }
    RealWindows windows;
    test::ScopedAppData data;
    test::ScopedJournal journal;
    // Wine's sc.exe exits with 1 for every failure, where Windows gives the
    // error code (1056 for a service already running): each call here is
    // made from the state where it has work to do.
    auto service = [&](const char* action, bool journaled) {
        // Only journaled calls can be undone. An unjournaled call just moves the service into the
        // state from which the next journaled call has work to do.
        const json args = {{"name", "print spooler"}, {"action", action}};
        ToolResult r = windows.call("win.service", args);
        EXPECT_TRUE(r.ok) << action << ": " << r.detail;
        if (journaled) journalRecord(test::act("win.service", args), r.ok, r.detail);
    };
    // The service must be running before the first journaled stop. Starting it when it is already
    // running would fail under Wine's sc.exe, as the comment above explains.
    if (spoolerState() != SERVICE_RUNNING) service("start", false);
    ASSERT_TRUE(serviceReaches(SERVICE_RUNNING));

    service("stop", true);
    EXPECT_TRUE(serviceReaches(SERVICE_STOPPED));
    // Undoing the stop starts the service again. Later, undoing the start stops it, so both
    // directions of the rollback are covered.
    EXPECT_EQ(journalUndoTool(0), "rolled back 1 change");
    EXPECT_TRUE(serviceReaches(SERVICE_RUNNING));

    service("stop", false);
    ASSERT_TRUE(serviceReaches(SERVICE_STOPPED));
    service("start", true);
    EXPECT_TRUE(serviceReaches(SERVICE_RUNNING));
    EXPECT_EQ(journalUndoTool(0), "rolled back 1 change");
    EXPECT_TRUE(serviceReaches(SERVICE_STOPPED));
}

// Needs no fixture guard: it ends only a copy of the recorder that it starts itself, and two
// refusals that stop nothing.
TEST(WindowsToolsOnWindows, AHelperIsEndedByName) {
    RealWindows windows;
    test::TempDir dir;
    const fs::path exe = dir / "KillProbe.exe";
    // The probe is a copy of script_recorder.exe under another name, so ending it by name can
    // touch nothing else.
    ASSERT_TRUE(CopyFileW((fs::path(test::thisExecutable()).parent_path() / "script_recorder.exe").c_str(), exe.c_str(), FALSE));
    // The process id makes the event name unique to this test run. The event is manual-reset,
    // starts unset and is never set here.
    const std::wstring eventName = L"TamselKillProbe" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle hold(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(hold);
    // The event's name is handed to the probe through hold_event.txt beside it.
    std::ofstream(dir / "hold_event.txt", std::ios::binary) << wideToUtf8(eventName);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + exe.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    // OwnedProcess takes the handles in `pi`, which are still used raw below while `probe` is in
    // scope.
    OwnedProcess probe(pi);

    // The name is given as a full path with different letter case ("killprobe.EXE"), yet it still
    // has to match the running KillProbe.exe.
    ToolResult r = windows.call("win.killProcess", {{"name", (dir / "killprobe.EXE").string()}});
    EXPECT_TRUE(r.ok) << r.detail;
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    // Starts at 1, so a failed GetExitCodeProcess cannot pass as the expected 0.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    // With the probe gone, the bare name "KillProbe", without an extension, matches nothing.
    EXPECT_EQ(windows.call("win.killProcess", {{"name", "KillProbe"}}).detail, "KillProbe doesn't seem to be running");
    EXPECT_EQ(windows.call("win.killProcess", {{"name", "services.exe"}}).detail,
              "services.exe is a protected system process, so I left it running");
}

TEST(WindowsToolsOnWindows, ReportsOverPlantedEntries) {
    if (!underFixtures()) GTEST_SKIP() << "plants Run and uninstall entries: runs only in the test prefix";
    RealWindows windows;
    RegistryValue command;
    command.type = REG_SZ;
    // UTF-16 "x" followed by its terminator: the bytes 'x', 0, 0, 0.
    command.bytes = std::string("x\0\0\0", 4);
    rawSet(RegRoot::currentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "TamselProbeRun", command);
    EXPECT_NE(windows.call("win.startupList").detail.find("TamselProbeRun; "), std::string::npos);

    const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    RegistryValue name;
    name.type = REG_SZ;
    for (wchar_t c : std::wstring(L"Tamsel Probe App")) name.bytes.append(reinterpret_cast<const char*>(&c), 2);
    name.bytes.append(2, '\0');
    for (const char* key : {"TamselProbeA", "TamselProbeB"}) {
        rawSet(RegRoot::currentUser, uninstall + key, "DisplayName", name);
        // EstimatedSize counts kilobytes here: 1048576000 / 1024 gives the 1024000 MB expected in
        // the audit.
        rawSet(RegRoot::currentUser, uninstall + key, "EstimatedSize", dwordValue(1048576000));
    }
    rawSet(RegRoot::currentUser, uninstall + "TamselProbeHidden", "DisplayName", name);
    rawSet(RegRoot::currentUser, uninstall + "TamselProbeHidden", "EstimatedSize", dwordValue(2097152000));
    // The hidden entry is larger (2097152000 KB, 2048000 MB) but is marked SystemComponent. The
    // audit list beginning with the two visible probes shows it is left out.
    rawSet(RegRoot::currentUser, uninstall + "TamselProbeHidden", "SystemComponent", dwordValue(1));
    const std::string audit = windows.call("win.bloatAudit").detail;
    EXPECT_NE(audit.find("biggest installs: Tamsel Probe App (1024000 MB), Tamsel Probe App (1024000 MB)"),
              std::string::npos)
        << audit;
    EXPECT_NE(audit.find("RAM is at "), std::string::npos) << audit;

    // Not null here, because the skip above runs whenever the variable is missing.
    const std::string drive = std::getenv("TAMSEL_FIXTURE_DRIVE");
    const std::string space = windows.call("win.diskSpace").detail;
    EXPECT_NE(space.find(drive + " "), std::string::npos) << space;
    // rfind with position 0 only matches at the start, so the info must begin with "cpu: ".
    EXPECT_EQ(windows.call("win.systemInfo").detail.rfind("cpu: ", 0), 0u);
    EXPECT_NE(windows.call("win.topProcesses", {{"count", 3}}).detail, "nothing notable");
}

TEST(WindowsToolsOnWindows, TempIsEmptiedOnAFixtureFolderAndRefusedOnTheProfile) {
    if (!underFixtures()) GTEST_SKIP() << "empties the temp folder: runs only in the test prefix";
    RealWindows windows;
    test::TempDir dir;
    const fs::path tmp = dir / "tmp";
    fs::create_directories(tmp / "deep");
    std::ofstream(tmp / "a.tmp") << "x";
    std::ofstream(tmp / "deep" / "b.tmp") << "y";
    {
        // TMP and TEMP both point at the fixture folder, with a trailing backslash as temp paths
        // usually have. The overrides last only for this block.
        test::EnvOverride a(L"TMP", tmp.wstring() + L"\\");
        test::EnvOverride b(L"TEMP", tmp.wstring() + L"\\");
        ToolResult r = windows.call("win.tempClear");
        EXPECT_TRUE(r.ok) << r.detail;
        // The folder itself must survive, and only its contents, including the nested "deep"
        // folder, are removed.
        EXPECT_TRUE(fs::exists(tmp));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    const std::wstring profile = knownFolderPath(FOLDERID_Profile);
    ASSERT_FALSE(profile.empty());
    // The sentinel proves the refusal removed nothing from the profile. It is deleted by hand
    // afterwards.
    const fs::path sentinel = fs::path(profile) / "tamsel-temp-sentinel.txt";
    std::ofstream(sentinel) << "stay";
    {
        test::EnvOverride a(L"TMP", profile + L"\\");
        test::EnvOverride b(L"TEMP", profile + L"\\");
        ToolResult r = windows.call("win.tempClear");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.detail, "the temp folder points somewhere I won't empty");
    }
    EXPECT_TRUE(fs::exists(sentinel));
    fs::remove(sentinel);
}

TEST(WindowsToolsOnWindows, TheRecycleBinIsEmptiedThenAlreadyEmpty) {
    if (!underFixtures()) GTEST_SKIP() << "empties the Recycle Bin: runs only in the test prefix";
    RealWindows windows;
    test::TempDir dir;
    const fs::path file = dir / "bin-me.txt";
    std::ofstream(file) << std::string(64, 'b');
    // pFrom must end in two null characters: c_str() supplies one and the appended L'\0' the
    // other.
    std::wstring from = file.wstring() + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    // FOF_ALLOWUNDO sends the file to the Recycle Bin instead of deleting it. The other flags keep
    // the operation silent and free of dialogs.
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    SHQUERYRBINFO info{};
    info.cbSize = sizeof(info);
    // The test skips unless the Recycle Bin, queried across all drives, actually holds something
    // after the delete.
    if (SHFileOperationW(&op) != 0 || FAILED(SHQueryRecycleBinW(nullptr, &info)) || info.i64Size == 0)
        GTEST_SKIP() << "this prefix's Recycle Bin took nothing";
    ToolResult r = windows.call("win.emptyRecycleBin");
    EXPECT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(r.detail, "emptied the recycle bin");
    // The second call must see an empty bin and still succeed, reporting that there was nothing to
    // do.
    r = windows.call("win.emptyRecycleBin");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "the recycle bin is already empty");
}

// What stands in for the programs Wine lacks: nothing at all (their
// "couldn't start" answers), or a recorder that keeps the command line and
// exits with a chosen code.
TEST(WindowsToolsOnWindows, MissingProgramsAndRecordedStarts) {
    if (!underFixtures()) GTEST_SKIP() << "replaces system programs: runs only in the test prefix";
    RealWindows windows;
    {
        // Passing false installs nothing at all under these names, so each tool hits its "couldn't
        // start" answer.
        test::ScopedScriptRecorder powercfg(L"powercfg.exe", false), defrag(L"defrag.exe", false),
            cleanmgr(L"cleanmgr.exe", false), sfc(L"sfc.exe", false);
        ASSERT_TRUE(powercfg.ready() && defrag.ready() && cleanmgr.ready() && sfc.ready());
        EXPECT_EQ(windows.call("win.powerPlan", {{"plan", "high"}}).detail, "couldn't start powercfg");
        EXPECT_EQ(windows.call("win.trim").detail, "couldn't start defrag");
        EXPECT_EQ(windows.call("win.diskCleanup").detail, "couldn't start cleanmgr");
        EXPECT_EQ(windows.call("win.systemScan").detail, "couldn't start sfc");
        // win.turbo with state off still succeeds while powercfg is absent.
        EXPECT_TRUE(windows.call("win.turbo", {{"state", "off"}}).ok);
    }
    // winget is only checked when nothing exists at its program path.
    if (GetFileAttributesW(wingetProgramPath().c_str()) == INVALID_FILE_ATTRIBUTES) {
        EXPECT_EQ(windows.call("win.install", {{"name", "Some App"}}).detail, "couldn't start winget");
    }

    {
        // powercfg starts but refuses the switch: that is said as a refusal.
        test::ScopedScriptRecorder powercfg(L"powercfg.exe");
        ASSERT_TRUE(powercfg.ready()) << powercfg.why();
        // An exit code of 1 means powercfg did run, as the recorded scripts show, so the answer is
        // a refusal rather than a failure to start.
        powercfg.setExitCode(1);
        EXPECT_EQ(windows.call("win.powerPlan", {{"plan", "high"}}).detail, "couldn't switch the power plan");
        EXPECT_FALSE(powercfg.scripts().empty());
    }
    {
        test::ScopedScriptRecorder defrag(L"defrag.exe");
        ASSERT_TRUE(defrag.ready()) << defrag.why();
        defrag.setExitCode(0);
        // The drive is passed on as given ("f:"). Without a drive, the tool uses C:.
        EXPECT_EQ(windows.call("win.trim", {{"drive", "f:"}}).detail, "optimized f:");
        defrag.setExitCode(5);
        EXPECT_EQ(windows.call("win.trim").detail, "couldn't optimize C:");
        // A drive holding a space and "&" is refused before defrag starts, which is why only two
        // runs are recorded.
        EXPECT_EQ(windows.call("win.trim", {{"drive", "C: & echo x"}}).detail, "that isn't a name I can use");
        const auto runs = defrag.scripts();
        ASSERT_EQ(runs.size(), 2u);
        // The recorded command line is the quoted full system path, then the drive, then /O.
        EXPECT_EQ(runs[0], "\"" + wideToUtf8(systemProgramPath(L"defrag.exe")) + "\" f: /O");
        EXPECT_EQ(runs[1], "\"" + wideToUtf8(systemProgramPath(L"defrag.exe")) + "\" C: /O");
    }
    // Wine runs its own ipconfig and DISM whatever stands in the system
    // folder, so only the programs it lacks are recorded.
    {
        test::ScopedScriptRecorder sfc(L"sfc.exe");
        ASSERT_TRUE(sfc.ready()) << sfc.why();
        // The kind is given as "SFC" in capitals and still selects sfc, which runs with /scannow.
        EXPECT_EQ(windows.call("win.systemScan", {{"kind", "SFC"}}).detail,
                  "sfc finished the scan; its report is in the CBS log");
        ASSERT_EQ(sfc.scripts().size(), 1u);
        EXPECT_EQ(sfc.scripts()[0], "\"" + wideToUtf8(systemProgramPath(L"sfc.exe")) + "\" /scannow");
    }
    {
        // The recorder path is relative to the system folder, as the nested path shows.
        test::ScopedScriptRecorder powershell(L"WindowsPowerShell\\v1.0\\powershell.exe");
        ASSERT_TRUE(powershell.ready()) << powershell.why();
        // Exit code 1 reads as a display that won't take a brightness change. Exit code 0 reads as
        // success, and both calls are recorded.
        powershell.setExitCode(1);
        EXPECT_EQ(windows.call("win.brightness", {{"percent", 40}}).detail,
                  "this display doesn't let software change its brightness");
        powershell.setExitCode(0);
        EXPECT_EQ(windows.call("win.brightness", {{"percent", 40}}).detail, "brightness set to 40%");
        const auto scripts = powershell.scripts();
        ASSERT_EQ(scripts.size(), 2u);
        // The first script must carry the requested 40 into WmiSetBrightness(1,40).
        EXPECT_NE(scripts[0].find("WmiMonitorBrightnessMethods).WmiSetBrightness(1,40)"), std::string::npos)
            << scripts[0];
    }
}

TEST(WindowsToolsOnWindows, ExplorerIsRestartedThroughItsPortOnly) {
    RealWindows windows;
    // Needs no fixture guard, because the restart goes only to RealWindows' recorder and Explorer
    // is never touched.
    ToolResult r = windows.call("win.restartExplorer");
    EXPECT_TRUE(r.ok);
    // The answer is checked in `say`, not `detail`, and exactly one restart must have been
    // recorded.
    EXPECT_EQ(r.say, "gave explorer a restart");
    EXPECT_EQ(windows.explorerRestarts, 1);
}

}  // namespace
}  // namespace tamsel
