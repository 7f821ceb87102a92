// The boost, the power plans and the quick tweaks on a real (Wine) system:
// powercfg is a recorder placed in the system folder, the tweaks write the
// prefix's registry, and the game boost works on a child with a window.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/command_runner_win.h"
#include "base/text_win.h"
#include "maintenance/boost.h"
#include "maintenance/page_commands.h"
#include "maintenance/power_plans_win.h"
#include "maintenance/tweaks_win.h"
#include "sysinfo/vitals.h"
#include "support/child_win.h"
#include "support/page_rows.h"
#include "support/temp_dir.h"
#include "support/windows_fs.h"

namespace tamsel {
namespace {

// The recorder gives the name "Performances optimales" to any GUID other than its balanced one, so
// the plan copied to this GUID reads back under that name.
const std::string kOwnProgram = kOwnUltimatePlanGuid;
// This is the exact line the recorder logs when the plan switches back to the GUID it calls
// "Équilibré". Both boost off and tweakSet off send it.
const std::string kBalancedOn = "/setactive 381b4222-f694-41f0-9685-ff5bb260df2e";

// Runs the named row of the maintenance page commands with the given arguments and returns its
// text answer, as the page would receive it.
std::string page(const std::string& name, const std::vector<std::string>& args = {}) {
    return test::callRow(maintenancePageCommands(), name, args);
}

// Splits on '\n' without keeping an empty line after the final newline. For "a\nb\n", start 0
// yields "a" and start 2 yields "b", then start 4 equals the size and the loop ends. An empty log
// gives no lines.
std::vector<std::string> logLines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::string text = test::readFileText(log);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The recorder stands in for powercfg.exe while it is in place.
struct RecordedPowercfg {
    // The members build on each other in declaration order: log comes from dir, logText from log,
    // and env from logText. Reordering these fields would use them before they are built.
    test::TempDir dir;
    std::filesystem::path log = dir / "powercfg.log";
    std::wstring logText = log.wstring();
    // The recorder exits with 1 when this variable is missing, so it must be set before any page
    // call reaches powercfg.exe.
    test::EnvOverride env{L"TAMSEL_POWERCFG_LOG", logText};
    // Copies the recorder built beside this test executable to the path that the code under test
    // runs as powercfg.exe. The test asserts placed() before relying on it.
    test::ScopedFile program{std::filesystem::path(test::thisExecutable()).parent_path() / "powercfg_recorder.exe",
                             systemProgramPath(L"powercfg.exe")};

    // The lines recorded since the last call.
    std::vector<std::string> take() {
        // Rereads the whole log each time, returns only the lines past seen, then moves seen to
        // the end. Each take() therefore yields just the commands run since the previous one, and
        // a bare take() discards them.
        std::vector<std::string> all = logLines(log);
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    std::size_t seen = 0;
};

// These are the eight lines one boost should log: the plan copy, the switch to it, then three
// processor settings for AC and the same three for DC. AC comes first, and the settings follow the
// order given.
std::vector<std::string> boostOnLines() {
    std::vector<std::string> c = {"-duplicatescheme e9a42b02-d5df-448d-aa00-03f14749eb61 " + kOwnProgram, "/setactive " + kOwnProgram};
    for (std::string sw : {"-setacvalueindex", "-setdcvalueindex"})
        for (std::string setting : {"PROCTHROTTLEMIN 100", "PERFBOOSTMODE 2", "CPMINCORES 100"})
            c.push_back(sw + " " + kOwnProgram + " SUB_PROCESSOR " + setting);
    return c;
}

TEST(PowerPlans, BoostRevertAndSwitchLineByLine) {
    // The recorder takes this path, so the test runs only where no powercfg.exe is already found
    // there.
    if (std::filesystem::exists(systemProgramPath(L"powercfg.exe"))) GTEST_SKIP() << "a real powercfg.exe is installed";
    if (readCpuTemperature() >= 90) GTEST_SKIP() << "the processor reads too hot to boost";
    {
        // Without powercfg.exe nothing can be switched or named.
        EXPECT_EQ(page("powerPlan"), "Unknown");
        // With no powercfg.exe, the switch answers "0" for failure, unlike the "1" that a working
        // tweakSet returns below.
        EXPECT_EQ(page("tweakSet", {"ultimate_power", "1"}), "0");
    }
    RecordedPowercfg powercfg;
    ASSERT_TRUE(powercfg.program.placed());
    const PowercfgRunner run = systemPowercfg();
    // The recorder prints the name through the console code page, and the page hands it back as
    // UTF-8. With nothing switched yet, the recorder reports its balanced plan as active.
    EXPECT_EQ(page("powerPlan"), "\xC3\x89quilibr\xC3\xA9");  // from the console code page
    EXPECT_FALSE(isUltimatePlanActive(run));
    // Drops the queries made by the checks above, so the next take() holds only the boost's lines.
    powercfg.take();

    // boost answers "0" for success, the opposite sense from tweakSet, which answers "1".
    EXPECT_EQ(page("boost", {"1"}), "0");
    EXPECT_EQ(powercfg.take(), boostOnLines());
    // The recorder takes the active GUID from the last logged /setactive line, which here is the
    // program's own.
    EXPECT_EQ(powerPlan(run), "Performances optimales");
    auto states = nlohmann::json::parse(page("tweakStates"));
    EXPECT_EQ(states["ultimate_power"], true);  // by the program's own plan's GUID
    powercfg.take();

    EXPECT_EQ(page("boost", {"1"}), "0");  // powercfg refuses the second copy to the same GUID
    // The recorder answers this copy with exit 183, since its log already holds a
    // -duplicatescheme. Boost still goes on with the switch and all six settings and reports
    // success, so the same eight lines appear.
    EXPECT_EQ(powercfg.take(), boostOnLines());
    EXPECT_EQ(page("boost", {"0"}), "0");
    // Turning boost off only switches back. The settings written to the program's plan stay as
    // they are, and no delete of the plan is sent.
    EXPECT_EQ(powercfg.take(), std::vector<std::string>{kBalancedOn});
    EXPECT_FALSE(isUltimatePlanActive(run));
    powercfg.take();

    // Unlike boost, tweakSet ends with /getactivescheme to confirm the switch. Its copy is again
    // refused as a duplicate, yet the confirmed switch makes it answer "1".
    EXPECT_EQ(page("tweakSet", {"ultimate_power", "1"}), "1");
    EXPECT_EQ(powercfg.take(), (std::vector<std::string>{"-duplicatescheme e9a42b02-d5df-448d-aa00-03f14749eb61 " + kOwnProgram,
                                                          "/setactive " + kOwnProgram, "/getactivescheme"}));
    // Switching off goes back to the recorder's balanced GUID and is confirmed the same way.
    EXPECT_EQ(page("tweakSet", {"ultimate_power", "0"}), "1");
    EXPECT_EQ(powercfg.take(), (std::vector<std::string>{kBalancedOn, "/getactivescheme"}));

    // powercfg starts but refuses the switch: no success is reported.
    {
        // The block scope ends the refusal before the final check. The recorder logs the matching
        // command as "refused ..." and exits 1 without changing what /getactivescheme reports.
        test::EnvOverride refuse{L"TAMSEL_POWERCFG_REFUSE", L"/setactive " + utf8ToWide(kOwnProgram)};
        // The failed switch stops the sequence before any /getactivescheme, and the answer is "0".
        EXPECT_EQ(page("tweakSet", {"ultimate_power", "1"}), "0");
        EXPECT_EQ(powercfg.take(), (std::vector<std::string>{"-duplicatescheme e9a42b02-d5df-448d-aa00-03f14749eb61 " + kOwnProgram,
                                                              "refused /setactive " + kOwnProgram}));
    }
    // The refused switch leaves the last successful /setactive, the balanced one, as the active
    // plan.
    EXPECT_FALSE(isUltimatePlanActive(run));
}

// The nine values as they were, put back when the test ends.
class SavedTweakValues {
public:
    // Reads each row's value in two steps: a first call with no buffer gets the type and byte
    // size, and a second fills a buffer of that size. The value counts as existing only if the
    // second read succeeds, and the buffer is trimmed to the bytes actually returned.
    SavedTweakValues() {
        for (const QuickTweak& row : quickTweakTable()) {
            Saved s{row, false, 0, {}};
            DWORD size = 0;
            if (RegGetValueW(root(row), utf8ToWide(row.subkey).c_str(), utf8ToWide(row.valueName).c_str(),
                             RRF_RT_ANY, &s.type, nullptr, &size) == ERROR_SUCCESS) {
                s.data.resize(size);
                s.existed = RegGetValueW(root(row), utf8ToWide(row.subkey).c_str(), utf8ToWide(row.valueName).c_str(),
                                         RRF_RT_ANY, &s.type, s.data.data(), &size) == ERROR_SUCCESS;
                s.data.resize(size);
            }
            saved_.push_back(std::move(s));
        }
    }
    // Puts each value back with its original type and bytes, or deletes it when none existed
    // before. The prefix thus ends with these values as it began.
    ~SavedTweakValues() {
        for (const Saved& s : saved_) {
            if (s.existed)
                RegSetKeyValueW(root(s.row), utf8ToWide(s.row.subkey).c_str(), utf8ToWide(s.row.valueName).c_str(),
                                s.type, s.data.data(), static_cast<DWORD>(s.data.size()));
            else
                remove(s.row);
        }
    }
    static HKEY root(const QuickTweak& row) {
        return row.root == TweakRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    }
    static void remove(const QuickTweak& row) {
        RegDeleteKeyValueW(root(row), utf8ToWide(row.subkey).c_str(), utf8ToWide(row.valueName).c_str());
    }
    // Accepts only REG_DWORD. A value of another type, such as text, fails the read instead of
    // being reinterpreted.
    static LSTATUS readDword(const QuickTweak& row, DWORD& value) {
        DWORD size = sizeof(value);
        return RegGetValueW(root(row), utf8ToWide(row.subkey).c_str(), utf8ToWide(row.valueName).c_str(),
                            RRF_RT_REG_DWORD, nullptr, &value, &size);
    }

private:
    struct Saved {
        QuickTweak row;
        bool existed;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Saved> saved_;
};

// Finds a row by its exact, case-sensitive name. An unknown name throws, which fails the test that
// asked.
const QuickTweak& row(const char* name) {
    for (const QuickTweak& r : quickTweakTable())
        if (std::string(r.name) == name) return r;
    throw std::runtime_error(name);
}

TEST(Tweaks, OnThePrefixRegistry) {
    // Declared first, so it restores the values after everything else in the test, even when an
    // ASSERT returns early.
    SavedTweakValues saved;
    // Starts from every value absent, the state that the defaults are read against.
    for (const QuickTweak& r : quickTweakTable()) SavedTweakValues::remove(r);
    const TweakSeams seams = systemTweakSeams();
    auto states = nlohmann::json::parse(tweakStates(seams));
    // With every value absent, only game_mode reads as on and every other tweak reads off.
    for (const QuickTweak& r : quickTweakTable())
        EXPECT_EQ(states[r.name], std::string(r.name) == "game_mode") << r.name;

    // Network throttling on is stored as 0xFFFFFFFF and off as 10, as the two reads below check.
    EXPECT_EQ(tweakSet(seams, "network_throttling", 1), 1);
    DWORD value = 0;
    ASSERT_EQ(SavedTweakValues::readDword(row("network_throttling"), value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(tweakSet(seams, "network_throttling", 0), 1);
    SavedTweakValues::readDword(row("network_throttling"), value);
    EXPECT_EQ(value, 10u);
    EXPECT_EQ(tweakSet(seams, "transparency", 1), 1);
    EXPECT_EQ(nlohmann::json::parse(tweakStates(seams))["transparency"], true);

    // Names are matched exactly, so the upper-case spelling is rejected with 0 and game_mode stays
    // absent.
    EXPECT_EQ(tweakSet(seams, "GAME_MODE", 1), 0);
    EXPECT_NE(SavedTweakValues::readDword(row("game_mode"), value), ERROR_SUCCESS);  // nothing written

    // The right name holding text counts as the Windows default.
    const QuickTweak& visual = row("visual_fx");
    // sizeof counts the terminating null, so four bytes of REG_SZ are written. readDword would
    // refuse this value, while tweakStates reads it as off instead of failing.
    const wchar_t text[] = L"2";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, utf8ToWide(visual.subkey).c_str(), L"VisualFXSetting", REG_SZ, text,
                              sizeof(text)),
              ERROR_SUCCESS);
    EXPECT_EQ(nlohmann::json::parse(tweakStates(seams))["visual_fx"], false);

    // Nine rows written; the Balanced plan counts only where powercfg runs.
    const int plan = std::filesystem::exists(systemProgramPath(L"powercfg.exe")) ? 1 : 0;
    EXPECT_EQ(tweakReset(seams), 9 + plan);
    // Every row has been reset to a DWORD, including visual_fx, which held text before, so each
    // one reads back as its resetValue.
    for (const QuickTweak& r : quickTweakTable()) {
        ASSERT_EQ(SavedTweakValues::readDword(r, value), ERROR_SUCCESS) << r.name;
        EXPECT_EQ(value, r.resetValue) << r.name;
    }
}

// Run only as a child of the test below: one visible window until told to end.
TEST(GameChild, DISABLED_Window) {
    // The parent passes the event names through the environment, which WindowChild::start sets
    // before creating this process.
    wchar_t ready[64] = {}, quit[64] = {};
    ASSERT_TRUE(GetEnvironmentVariableW(L"TAMSEL_GAME_READY", ready, 64));
    ASSERT_TRUE(GetEnvironmentVariableW(L"TAMSEL_GAME_QUIT", quit, 64));
    // Asks only for the rights that are used: setting ready and waiting on quit.
    HANDLE readyEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready);
    HANDLE quitEvent = OpenEventW(SYNCHRONIZE, FALSE, quit);
    ASSERT_TRUE(readyEvent && quitEvent);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TamselGameChild";
    RegisterClassW(&wc);
    // Visible, but past the screen's right edge and never activated: the
    // test programs share one display, and this one does not take turns on
    // it with those that read its pixels or send it input.
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) + 100;
    // The title holds quotes and a tab, and listApps is expected to report the tab as a space.
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"Game \"One\"\tX", WS_OVERLAPPEDWINDOW, x, 10, 200, 100,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(window);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    // Signals the parent only once the window is shown, so the parent's listApps can find it.
    SetEvent(readyEvent);
    for (;;) {
        // Returns WAIT_OBJECT_0 when quit is set, WAIT_OBJECT_0 + 1 when input is queued, and
        // WAIT_TIMEOUT after two minutes. Only the input case keeps looping, after dispatching
        // every queued message so the window keeps answering.
        DWORD r = MsgWaitForMultipleObjects(1, &quitEvent, FALSE, 120000, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1) break;  // told to end, or the bound passed
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    DestroyWindow(window);
}

// Starts this same test executable as GameChild.DISABLED_Window and holds the handles that tie the
// child's lifetime to the test.
struct WindowChild {
    PROCESS_INFORMATION pi{};
    HANDLE ready = nullptr, quit = nullptr;
    // Kill-on-close is set in start(), so closing this handle in the destructor ends a child that
    // has not quit.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);  // the child ends with the test

    bool start() {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        // The event names carry this process's id, so test runs side by side do not share events.
        std::wstring id = std::to_wstring(GetCurrentProcessId());
        std::wstring readyName = L"TamselGameReady" + id, quitName = L"TamselGameQuit" + id;
        // These are manual-reset events, so a set that happens before the wait starts is not lost.
        ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        quit = CreateEventW(nullptr, TRUE, FALSE, quitName.c_str());
        // These overrides live only for start(). The child inherits the environment as it stands
        // when CreateProcessW runs.
        test::EnvOverride r(L"TAMSEL_GAME_READY", readyName), q(L"TAMSEL_GAME_QUIT", quitName);
        std::wstring line = L"\"" + test::thisExecutable() +
                            L"\" --gtest_also_run_disabled_tests --gtest_filter=GameChild.DISABLED_Window";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;  // keep the child's output out of the log
        // The child is created suspended and resumed only after it joins the job, so it never runs
        // outside the job.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                            &pi))
            return false;
        AssignProcessToJobObject(job, pi.hProcess);
        ResumeThread(pi.hThread);
        HANDLE both[2] = {ready, pi.hProcess};
        // Returns true only when ready is signalled first. If the child exits or a minute passes,
        // start fails and the test skips.
        return WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0;
    }
    // Asks the child to end, waits up to ten seconds, then closes every handle. Closing the job
    // ends the child if it is still running.
    ~WindowChild() {
        if (quit) SetEvent(quit);
        if (pi.hProcess) WaitForSingleObject(pi.hProcess, 10000);
        for (HANDLE h : {pi.hProcess, pi.hThread, ready, quit, job})
            if (h) CloseHandle(h);
    }
};

std::wstring imagePath(HANDLE process) {
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    // size becomes the number of characters written, without the null. On failure the path is
    // empty.
    return QueryFullProcessImageNameW(process, 0, path, &size) ? std::wstring(path, size) : std::wstring();
}

LSTATUS readPreference(const std::wstring& exe, std::wstring& data) {
    wchar_t buffer[64] = {};
    // RegGetValueW takes the buffer size in bytes, not characters.
    DWORD size = sizeof(buffer);
    LSTATUS s = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", exe.c_str(),
                             RRF_RT_REG_SZ, nullptr, buffer, &size);
    data = buffer;
    return s;
}

TEST(GameBoost, ListPrioritizeAndClearAChild) {
    WindowChild child;
    if (!child.start()) GTEST_SKIP() << "the child could not show a window (no display?)";
    const std::uint32_t pid = child.pi.dwProcessId;
    const std::wstring exe = imagePath(child.pi.hProcess);
    ASSERT_FALSE(exe.empty());
    // Deletes the child's preference value on every exit from the test, including an early return
    // from a failed ASSERT.
    struct PreferenceCleanup {
        std::wstring exe;
        ~PreferenceCleanup() {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", exe.c_str());
        }
    } cleanup{exe};

    auto apps = nlohmann::json::parse(page("listApps"));
    ASSERT_TRUE(apps.is_array());
    const nlohmann::json* item = nullptr;
    for (const auto& a : apps) {
        EXPECT_NE(a["pid"], GetCurrentProcessId());  // never the program's own
        if (a["pid"] == pid) item = &a;
    }
    ASSERT_TRUE(item) << apps.dump();
    EXPECT_EQ((*item)["title"], "Game \"One\" X");
    EXPECT_EQ((*item)["exe"], wideToUtf8(exe));

    EXPECT_EQ(page("gamePrioritize", {std::to_string(pid)}), "0");
    // Prioritizing raises the child to HIGH_PRIORITY_CLASS and stores GpuPreference=2 under its
    // executable path.
    EXPECT_EQ(GetPriorityClass(child.pi.hProcess), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
    std::wstring data;
    ASSERT_EQ(readPreference(exe, data), ERROR_SUCCESS);
    EXPECT_EQ(data, L"GpuPreference=2;");

    // Clearing restores NORMAL_PRIORITY_CLASS and deletes the preference value, so the read then
    // finds none.
    EXPECT_EQ(page("gameClear", {std::to_string(pid)}), "0");
    EXPECT_EQ(GetPriorityClass(child.pi.hProcess), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(readPreference(exe, data), ERROR_FILE_NOT_FOUND);

    // The test expects this id to name no process. Prioritizing it fails with "1", while clearing
    // still answers "0".
    const std::string gone = std::to_string(0x7FFFFFFC);
    EXPECT_EQ(page("gamePrioritize", {gone}), "1");
    EXPECT_EQ(page("gameClear", {gone}), "0");
}

}  // namespace
}  // namespace tamsel
