/*
 * Runs each of the twenty-seven win.* tools against a FakeWindows object and checks both the
 * answer and what reached the machine. The fixture installs the fake through ScopedFakeWindows, so
 * registry reads and writes, program starts, powercfg calls, process and window actions all land
 * in the fake's recorded fields. Each test seeds those fields, calls a tool with call or callRaw,
 * then compares the ToolResult's ok, detail and say with what the fake recorded. A few tests swap
 * in a changed copy of the fake's ports through windowToolSeam().install to model a step that
 * fails silently. The journal tests add ScopedAppData and ScopedJournal, record each call, and
 * check that journalUndoTool returns every touched value to its earlier state.
 */
#include "tools/windows_tools.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/actions.h"
#include "agent/executor.h"
#include "agent/journal.h"
#include "base/text.h"
#include "maintenance/powershell.h"
#include "support/temp_dir.h"
#include "tools/fake_windows.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::FakeWindows;

// Short names for the two registry roots the tweak table writes under.
constexpr RegRoot HKCU = RegRoot::currentUser;
constexpr RegRoot HKLM = RegRoot::localMachine;
// Subkeys shared by many tests. They must match the table's text exactly, because the fake keys
// values by root, subkey and value name, and a trailing backslash already counts as a different
// key (see OnlyTheTableIsEverWritten).
constexpr const char* kAdvanced = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr const char* kWindowMetrics = "Control Panel\\Desktop\\WindowMetrics";
constexpr const char* kSystemProfile = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile";
// Plan GUIDs compared against fake.activeGuid to prove a switch really happened; they are used
// only as opaque text.
constexpr const char* kHighPerfGuid = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
constexpr const char* kPowerSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";

// Builds a REG_SZ value the way the registry stores it: each char becomes a byte followed by a
// zero byte, then a two-byte terminator. This matches UTF-16LE only for ASCII text, which is all
// the tests pass. Example: "1" gives the four bytes '1', 0, 0, 0.
RegistryValue textValue(const std::string& text) {
    RegistryValue v;
    v.type = kRegTypeSz;
    for (char c : text) {
        v.bytes.push_back(c);
        v.bytes.push_back('\0');
    }
    // The two zero bytes are the wide-string terminator, so an empty text still yields a two-byte
    // value.
    v.bytes.append(2, '\0');
    return v;
}

// Every tool call goes through the executor, as a plan step would.
class WindowsToolsTest : public ::testing::Test {
protected:
    // installed takes fake by reference. Members are built in declaration order, so fake exists
    // before installed uses it and is destroyed after it.
    WindowsToolsTest() : installed(fake) {}

    // Runs the tool through executeAction with this fixture's guardrails, so executor checks such
    // as allow_file_deletion apply just as they would for a plan step.
    ToolResult call(const std::string& tool, json args = json::object()) {
        std::string code;
        ToolResult r = executeAction(guardrails, test::act(tool, std::move(args)), code);
        // The executor's result code is kept so a test can check a refusal that never reached the
        // tool, for example "forbidden".
        lastCode = code;
        return r;
    }
    // A call made through runTool, for arguments a plan step cannot carry.
    ToolResult callRaw(const std::string& tool, const json& args) {
        // An unknown tool name records a test failure and returns a default ToolResult, so the
        // test continues without dereferencing null.
        const ToolSpec* spec = ToolRegistry::find(tool);
        EXPECT_NE(spec, nullptr) << tool;
        return spec ? runTool(*spec, args) : ToolResult{};
    }

    // Declared first so it is built before, and torn down after, everything that looks tools up.
    test::ScopedToolRegistry table;
    FakeWindows fake;
    test::ScopedFakeWindows installed;
    // Default settings unless a test changes them; TempFolderAndRecycleBin turns file deletion off
    // here.
    GuardrailSettings guardrails;
    // Code from the most recent call(); callRaw leaves it untouched.
    std::string lastCode;
};

TEST_F(WindowsToolsTest, RegistersTheTwentySevenToolsWithTheirRisks) {
    // Each tool's expected risk number. The test checks only the exact number, not what each level
    // allows.
    const std::vector<std::pair<std::string, int>> expected = {
        {"win.tweak", 1},         {"win.revert", 0},        {"win.listTweaks", 0},     {"win.boostPerformance", 1},
        {"win.powerPlan", 1},     {"win.turbo", 1},         {"win.theme", 0},          {"win.wallpaper", 0},
        {"win.brightness", 0},    {"win.snapWindow", 0},    {"win.virtualDesktop", 0}, {"win.flushDns", 1},
        {"win.tempClear", 1},     {"win.emptyRecycleBin", 2}, {"win.diskCleanup", 1},  {"win.trim", 1},
        {"win.systemScan", 1},    {"win.restartExplorer", 1}, {"win.service", 1},      {"win.install", 1},
        {"win.uninstall", 2},     {"win.killProcess", 0},   {"win.systemInfo", 0},     {"win.diskSpace", 0},
        {"win.topProcesses", 0},  {"win.startupList", 0},   {"win.bloatAudit", 0}};
    std::size_t registered = 0;
    // rfind with position 0 is a prefix test, so only names starting with "win." are counted.
    for (const auto& [name, spec] : ToolRegistry::instance())
        if (name.rfind("win.", 0) == 0) ++registered;
    // Matching the count means the registry holds no win.* tool beyond these twenty-seven.
    EXPECT_EQ(registered, expected.size());
    for (const auto& [name, risk] : expected) {
        const ToolSpec* spec = ToolRegistry::find(name);
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->risk, risk) << name;
        // None of these tools is a connector, so none carries a connector id.
        EXPECT_FALSE(spec->connector) << name;
        EXPECT_EQ(spec->connectorId, "") << name;
    }
}

TEST_F(WindowsToolsTest, ListsTheTableInOrder) {
    // The listing's line count below depends on this table size.
    ASSERT_EQ(windowsTweakTable().size(), 27u);
    // An argument the tool does not use is accepted and ignored.
    ToolResult r = call("win.listTweaks", {{"ignored", 5}});
    ASSERT_TRUE(r.ok);
    // Prefix check: the first two rows come out first and in table order, each as "name
    // (description)".
    EXPECT_EQ(r.detail.rfind("visual_effects_performance (visual effects set to best performance)\n"
                             "animations_off (window animations off)\n",
                             0),
              0u);
    EXPECT_NE(r.detail.find("network_throttling_off (network throttling off (lower latency))\n"), std::string::npos);
    // Twenty-seven newlines means exactly one line per row, each ending in a newline.
    EXPECT_EQ(std::count(r.detail.begin(), r.detail.end(), '\n'), 27);
    EXPECT_EQ(r.say, "");
}

TEST_F(WindowsToolsTest, TweakNamesAreLowerCasedButNotTrimmed) {
    // "Dark_Mode" is lower-cased to the dark_mode row, which writes 0 to AppsUseLightTheme.
    ToolResult r = call("win.tweak", {{"name", "Dark_Mode"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "dark mode on");
    EXPECT_EQ(r.say, "dark mode on");
    EXPECT_EQ(fake.dword(HKCU, kThemeKey, "AppsUseLightTheme"), 0u);

    fake.registryChanges.clear();
    // A leading space is not trimmed, so the lookup fails instead of matching dark_mode.
    r = call("win.tweak", {{"name", " dark_mode"}});
    EXPECT_FALSE(r.ok);
    // The refusal quotes the name as given and then lists every row name in table order.
    EXPECT_EQ(r.detail.rfind("no tweak called \" dark_mode\". available: visual_effects_performance, animations_off, ", 0), 0u);
    // Each listed name is followed by ", ", trailing one included: the last 30 characters are
    // "tips_off, " (10) plus "advertising_id_off, " (20).
    EXPECT_EQ(r.detail.substr(r.detail.size() - 30), "tips_off, advertising_id_off, ");
    // A name that is not found writes nothing, not even a backup.
    EXPECT_TRUE(fake.registryChanges.empty());
    // win.revert has its own shorter message for an unknown name.
    EXPECT_EQ(call("win.revert", {{"name", "nope"}}).detail, "don't know that tweak");
}

// Each row: what the value was, the calls, and what it is afterwards.
TEST_F(WindowsToolsTest, BackupsPutBackExactlyWhatWasThere) {
    const RegistryValue longText = textValue("a long text value");
    // One row per backup scenario; before and after are nullopt where the value is absent.
    const struct Case {
        const char* what;
        const char* row;
        RegRoot root;
        const char* subKey;
        const char* value;
        std::optional<RegistryValue> before;
        int applies;
        // After the revert, nullopt means the value must be gone entirely, not zero.
        std::optional<RegistryValue> after;  // after the revert
    } cases[] = {
        {"a DWORD", "show_file_extensions", HKCU, kAdvanced, "HideFileExt", dwordValue(1), 1, dwordValue(1)},
        {"applied twice keeps the first backup", "show_file_extensions", HKCU, kAdvanced, "HideFileExt",
         dwordValue(1), 2, dwordValue(1)},
        {"a missing value is deleted again", "taskbar_small", HKCU, kAdvanced, "TaskbarSi", std::nullopt, 1,
         std::nullopt},
        {"MinAnimate as REG_SZ stays REG_SZ", "animations_off", HKCU, kWindowMetrics, "MinAnimate", textValue("1"), 1,
         textValue("1")},
        {"a long string", "animations_off", HKCU, kWindowMetrics, "MinAnimate", longText, 1, longText},
        {"network throttling from 10, twice", "network_throttling_off", HKLM, kSystemProfile,
         "NetworkThrottlingIndex", dwordValue(10), 2, dwordValue(10)},
        {"network throttling already at the missing mark", "network_throttling_off", HKLM, kSystemProfile,
         "NetworkThrottlingIndex", dwordValue(0xFFFFFFFFu), 1, dwordValue(0xFFFFFFFFu)},
        {"network throttling already at the mark, twice", "network_throttling_off", HKLM, kSystemProfile,
         "NetworkThrottlingIndex", dwordValue(0xFFFFFFFFu), 2, dwordValue(0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Backups live in fake.values under kTweakBackupKey, so clearing it also removes every
        // earlier backup and each row starts from the seeded value alone.
        fake.values.clear();
        // A row without a before value leaves the registry value missing, which the revert must
        // reproduce by deleting it.
        if (c.before) fake.values[{c.root, c.subKey, c.value}] = *c.before;
        // Rows that apply twice prove the second apply does not overwrite the backup taken by the
        // first, so the revert restores the original and not the on value.
        for (int i = 0; i < c.applies; ++i) {
            ToolResult r = call("win.tweak", {{"name", c.row}});
            ASSERT_TRUE(r.ok) << r.detail;
            // Whatever the previous type, for example a REG_SZ MinAnimate, the value reads back as
            // the row's DWORD onValue after each apply.
            EXPECT_EQ(fake.dword(c.root, c.subKey, c.value), findWindowsTweak(c.row)->onValue);
        }
        ToolResult r = call("win.revert", {{"name", c.row}});
        ASSERT_TRUE(r.ok) << r.detail;
        // The success text names the row exactly as it was passed.
        EXPECT_EQ(r.detail, std::string("put ") + c.row + " back the way it was");
        auto it = fake.values.find({c.root, c.subKey, c.value});
        // An exact byte and type comparison, so a REG_SZ or a long string must come back unchanged
        // and not turned into a DWORD.
        if (c.after) {
            ASSERT_NE(it, fake.values.end());
            EXPECT_EQ(it->second, *c.after);
        } else {
            // A value that was missing before the tweak must be missing after the revert.
            EXPECT_EQ(it, fake.values.end());
        }
        // The backup stays for a later revert.
        EXPECT_TRUE(fake.backup(c.row).has_value());
    }
}

TEST_F(WindowsToolsTest, RevertWithoutBackupWritesTheDefault) {
    // No backup exists, so the revert cannot restore 0 and must write the row's default, here 1.
    fake.values[{HKCU, kWindowMetrics, "MinAnimate"}] = dwordValue(0);
    EXPECT_TRUE(call("win.revert", {{"name", "animations_off"}}).ok);
    EXPECT_EQ(fake.dword(HKCU, kWindowMetrics, "MinAnimate"), 1u);
    // With the value missing and no backup, the revert still writes the default: Hidden becomes 2.
    fake.values.clear();
    EXPECT_TRUE(call("win.revert", {{"name", "show_hidden_files"}}).ok);
    EXPECT_EQ(fake.dword(HKCU, kAdvanced, "Hidden"), 2u);
}

TEST_F(WindowsToolsTest, MachineRowsUnelevated) {
    // Not elevated, so a row under HKLM has to be refused.
    fake.elevated = false;
    fake.values[{HKLM, kSystemProfile, "SystemResponsiveness"}] = dwordValue(20);
    ToolResult r = call("win.tweak", {{"name", "system_responsiveness_max"}});
    EXPECT_FALSE(r.ok);
    // The refusal comes before any write, checked next by registryChanges staying empty.
    EXPECT_EQ(r.detail, "that one needs admin rights - Tamsel would have to be restarted as administrator first");
    EXPECT_TRUE(fake.registryChanges.empty()) << "neither the setting nor the backup is written";
    // fake.backup returns an optional; false here means no backup was stored for the row.
    EXPECT_FALSE(fake.backup("system_responsiveness_max"));
    r = call("win.revert", {{"name", "system_responsiveness_max"}});
    // The revert also fails to open the machine key, and the seeded 20 stays as it was.
    EXPECT_EQ(r.detail, "couldn't open that setting");
    EXPECT_EQ(fake.dword(HKLM, kSystemProfile, "SystemResponsiveness"), 20u);
}

TEST_F(WindowsToolsTest, ARefusedWriteKeepsTheBackup) {
    fake.values[{HKCU, kAdvanced, "HideFileExt"}] = dwordValue(1);
    // The fake refuses writes listed as "subkey\value" text.
    fake.refusedWrites = {std::string(kAdvanced) + "\\HideFileExt"};
    ToolResult r = call("win.tweak", {{"name", "show_file_extensions"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "windows refused that change");
    // The backup of the earlier value 1 is written before the refused setting, and the failure
    // does not remove it.
    EXPECT_EQ(fake.backup("show_file_extensions"), 1u);
    // A failed write triggers neither an Explorer restart nor a settings broadcast.
    EXPECT_EQ(fake.explorerRestarts, 0);
    EXPECT_TRUE(fake.broadcasts.empty());
}

TEST_F(WindowsToolsTest, ExplorerRestartsOncePerCallAndOnlyForItsRows) {
    // game_mode_on does not need Explorer restarted, but it broadcasts an "Environment" change.
    EXPECT_TRUE(call("win.tweak", {{"name", "game_mode_on"}}).ok);
    EXPECT_EQ(fake.explorerRestarts, 0);
    EXPECT_EQ(fake.broadcasts, (std::vector<std::string>{"Environment"}));
    EXPECT_TRUE(call("win.tweak", {{"name", "taskbar_left"}}).ok);
    // taskbar_left is a row that restarts Explorer, once per call, on apply and again on revert.
    EXPECT_EQ(fake.explorerRestarts, 1);
    EXPECT_TRUE(call("win.revert", {{"name", "taskbar_left"}}).ok);
    EXPECT_EQ(fake.explorerRestarts, 2);
    // One broadcast per successful call: the game mode apply, the taskbar apply and the taskbar
    // revert.
    EXPECT_EQ(fake.broadcasts.size(), 3u);

    fake.explorerRestarts = 0;
    ToolResult r = call("win.boostPerformance", {{"aggressive", true}});
    EXPECT_TRUE(r.ok);
    // An aggressive boost applies ten rows and also switches the power plan.
    EXPECT_EQ(r.detail, "applied 10 performance settings and switched to the high performance power plan");
    // Several of the ten rows may need a restart, but the whole boost causes only one.
    EXPECT_EQ(fake.explorerRestarts, 1) << "one restart for the whole boost";
    EXPECT_TRUE(call("win.restartExplorer").ok);
    EXPECT_EQ(fake.explorerRestarts, 2);
}

TEST_F(WindowsToolsTest, BoostAppliesFiveRowsUnlessAggressive) {
    // Boost succeeds unelevated, which holds only if none of its rows is under HKLM.
    fake.elevated = false;  // every boost row is the user's own
    ToolResult r = call("win.boostPerformance");
    EXPECT_TRUE(r.ok);
    // Without aggressive, five rows are applied.
    EXPECT_EQ(r.detail, "applied 5 performance settings and switched to the high performance power plan");
    EXPECT_EQ(r.say, "done - trimmed the visual effects, put you on high performance, and turned off the startup delay");
    EXPECT_EQ(fake.activeGuid, kHighPerfGuid);
    EXPECT_TRUE(fake.backup("game_mode_on"));
    // widgets_off belongs only to the aggressive set: no backup is taken and TaskbarDa is never
    // written.
    EXPECT_FALSE(fake.backup("widgets_off"));
    EXPECT_FALSE(fake.has(HKCU, kAdvanced, "TaskbarDa"));
}

TEST_F(WindowsToolsTest, ThePowerPlanIsCheckedAfterItIsSet) {
    const struct {
        // One row per plan word: what is passed, the GUID expected to become active, and the
        // answer text.
        const char* plan;
        const char* guid;
        const char* answer;
    } cases[] = {
        {"Performance", kHighPerfGuid, "switched to the high performance power plan"},
        {"high", kHighPerfGuid, "switched to the high performance power plan"},
        {"battery", kPowerSaverGuid, "switched to the power saver plan"},
        {"balanced", kBalancedPlanGuid, "switched to the balanced power plan"},
        {"ultimate", kOwnUltimatePlanGuid, "switched to the ultimate performance power plan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        // Setting the active GUID to "none" before each call means the expected GUID can only come
        // from this call's switch.
        fake.activeGuid = "none";
        ToolResult r = call("win.powerPlan", {{"plan", c.plan}});
        EXPECT_TRUE(r.ok) << r.detail;
        EXPECT_EQ(r.detail, c.answer);
        EXPECT_EQ(r.say, c.answer);
        EXPECT_EQ(fake.activeGuid, c.guid);
    }
    // A plan it does not know is refused, never taken for the balanced one.
    fake.activeGuid = "none";
    // An unknown plan word is refused and leaves the active plan at "none".
    ToolResult unknown = call("win.powerPlan", {{"plan", "quiet"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.detail,
              "I can switch to the balanced, high performance, power saver or ultimate performance power plan");
    EXPECT_EQ(fake.activeGuid, "none");
    // Ultimate copies to the program's one GUID, never a plain copy.
    for (const auto& c : fake.powercfgCalls) {
        if (c.find("-duplicatescheme") != std::string::npos) {
            EXPECT_EQ(c, std::string("-duplicatescheme ") + kUltimatePlanGuid + " " + kOwnUltimatePlanGuid + " @15000");
        }
    }

    fake.powercfgCalls.clear();
    // powercfg that cannot be started gets its own answer, distinct from a refusal.
    fake.powercfgStartable = false;
    EXPECT_EQ(call("win.powerPlan", {{"plan", "high"}}).detail, "couldn't start powercfg");
    fake.powercfgStartable = true;
    // powercfg ran and refused the switch (exit code 1): a refusal, not a
    // program that could not start.
    fake.powercfgRefusesSwitch = true;
    // The same refusal text for a plain switch, for ultimate with its extra copy step, and for
    // balanced.
    for (const char* plan : {"high", "ultimate", "balanced"}) {
        SCOPED_TRACE(plan);
        ToolResult refused = call("win.powerPlan", {{"plan", plan}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.detail, "couldn't switch the power plan");
    }
    fake.powercfgRefusesSwitch = false;
    // /setactive ran but the plan did not change: a failure, not a claim.
    fake.ownUltimateExists = false;
    WindowsToolPort stubborn = fake.ports();
    // The original powercfg is captured by value, so the wrapper passes every other call through
    // to the fake.
    auto inner = stubborn.powercfg;
    stubborn.powercfg = [inner](const std::string& args, std::uint32_t ms, std::string* out) {
        // The copy reports success without creating the plan, so the following /setactive cannot
        // make it active.
        if (args.rfind("-duplicatescheme", 0) == 0) return true;  // the copy silently fails
        return inner(args, ms, out);
    };
    // These ports replace the fixture's for the rest of this test.
    windowsToolSeam().install(stubborn);
    // The active plan is still balanced after the call, so the tool has to read back the active
    // plan instead of trusting the exit codes.
    fake.activeGuid = kBalancedPlanGuid;
    ToolResult r = call("win.powerPlan", {{"plan", "ultimate"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "couldn't switch the power plan");
}

TEST_F(WindowsToolsTest, TurboSetsTheProcessorValuesOnItsOwnPlanOnly) {
    // An empty state counts as turning turbo on.
    ToolResult r = call("win.turbo", {{"state", ""}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "turbo on - Ultimate Performance, aggressive boost, no parking");
    EXPECT_EQ(fake.activeGuid, kOwnUltimatePlanGuid);
    std::vector<std::string> values;
    for (const auto& c : fake.powercfgCalls) {
        // No call may target SCHEME_CURRENT: every processor value goes to the program's own plan
        // by GUID.
        EXPECT_EQ(c.find("SCHEME_CURRENT"), std::string::npos) << c;
        if (c.find("SUB_PROCESSOR") != std::string::npos) values.push_back(c);
    }
    const std::string own = kOwnUltimatePlanGuid;
    // Three processor settings, all AC ones first and then the same three for DC, in this order.
    EXPECT_EQ(values, (std::vector<std::string>{
                          "-setacvalueindex " + own + " SUB_PROCESSOR PROCTHROTTLEMIN 100 @8000",
                          "-setacvalueindex " + own + " SUB_PROCESSOR PERFBOOSTMODE 2 @8000",
                          "-setacvalueindex " + own + " SUB_PROCESSOR CPMINCORES 100 @8000",
                          "-setdcvalueindex " + own + " SUB_PROCESSOR PROCTHROTTLEMIN 100 @8000",
                          "-setdcvalueindex " + own + " SUB_PROCESSOR PERFBOOSTMODE 2 @8000",
                          "-setdcvalueindex " + own + " SUB_PROCESSOR CPMINCORES 100 @8000"}));
    // Turbo on also writes this value to the HKLM throttling key.
    EXPECT_EQ(fake.dword(HKLM, kSystemProfile, "NetworkThrottlingIndex"), 0xFFFFFFFFu);

    // The state is matched without regard to case.
    r = call("win.turbo", {{"state", "OFF"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "turbo off - back to balanced");
    EXPECT_EQ(fake.activeGuid, kBalancedPlanGuid);
    // The throttling value was missing before turbo on, so turbo off deletes it instead of writing
    // a default.
    EXPECT_FALSE(fake.has(HKLM, kSystemProfile, "NetworkThrottlingIndex")) << "it was missing before";

    // When the plan did not switch, no value goes to any plan.
    fake.powercfgCalls.clear();
    // Unelevated and with every powercfg call failing.
    fake.elevated = false;
    WindowsToolPort broken = fake.ports();
    broken.powercfg = [](const std::string&, std::uint32_t, std::string*) { return false; };
    windowsToolSeam().install(broken);
    r = call("win.turbo");
    // The call still reports ok, but its detail says the plan didn't switch on.
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.detail.find("didn't switch on"), std::string::npos) << r.detail;
}

TEST_F(WindowsToolsTest, ThemeModesAndBackups) {
    // Mode is case-insensitive, and light writes 1 to both the apps and the system values.
    for (const char* mode : {"light", "Light"}) {
        fake.values.clear();
        EXPECT_EQ(call("win.theme", {{"mode", mode}}).detail, "switched to light mode");
        EXPECT_EQ(fake.dword(HKCU, kThemeKey, "AppsUseLightTheme"), 1u);
        EXPECT_EQ(fake.dword(HKCU, kThemeKey, "SystemUsesLightTheme"), 1u);
    }
    // Apps is light before the dark switch, so its backup value is 1.
    fake.values[{HKCU, kThemeKey, "AppsUseLightTheme"}] = dwordValue(1);
    ToolResult r = call("win.theme", {{"mode", "DARK"}});
    EXPECT_EQ(r.detail, "switched to dark mode");
    EXPECT_EQ(r.say, "switched to dark mode");
    EXPECT_EQ(fake.dword(HKCU, kThemeKey, "AppsUseLightTheme"), 0u);
    // One theme call leaves both the dark_mode and the light_mode backups holding the earlier 1.
    EXPECT_EQ(fake.backup("dark_mode"), 1u);
    EXPECT_EQ(fake.backup("light_mode"), 1u);
    // The theme broadcast is "ImmersiveColorSet", sent as the last broadcast.
    EXPECT_EQ(fake.broadcasts.back(), "ImmersiveColorSet");
    // Without a mode the tool switches to dark.
    EXPECT_EQ(call("win.theme").detail, "switched to dark mode");
    fake.registryChanges.clear();
    // An unknown mode writes nothing and names the two modes it accepts.
    EXPECT_EQ(call("win.theme", {{"mode", "auto"}}).detail, "I can switch Windows to dark mode or light mode");
    EXPECT_TRUE(fake.registryChanges.empty());
}

TEST_F(WindowsToolsTest, WallpaperPathIsCheckedOnceAndTheCheckedPathUsed) {
    // The fake resolves this path to a differently spelled existing file, and that resolved path
    // is what must reach the wallpaper call.
    fake.files["C:\\Pics\\sea.jpg"] = "C:\\Pictures\\Sea.jpg";
    for (const char* bad : {"\\\\server\\share\\a.jpg", "\\\\?\\C:\\a.jpg", "pics\\a.jpg", "C:a.jpg", "CON"}) {
        EXPECT_EQ(call("win.wallpaper", {{"path", bad}}).detail, "that isn't a path I can use") << bad;
    }
    EXPECT_EQ(call("win.wallpaper").detail, "no image path");
    // An absolute path absent from fake.files reads as a missing image, and nothing is applied.
    EXPECT_EQ(call("win.wallpaper", {{"path", "C:\\Pics\\none.jpg"}}).detail, "can't find that image");
    EXPECT_TRUE(fake.wallpapers.empty());
    ToolResult r = call("win.wallpaper", {{"path", "C:\\Pics\\sea.jpg"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.say, "wallpaper's changed");
    // The resolved spelling is used, not the text the caller passed.
    EXPECT_EQ(fake.wallpapers, (std::vector<std::string>{"C:\\Pictures\\Sea.jpg"}));
}

TEST_F(WindowsToolsTest, BrightnessRunsPowerShellWithTheScriptAsData) {
    const struct {
        json args;
        int percent;
    } cases[] = {{{{"percent", 150}}, 100}, {{{"percent", -5}}, 0}, {json::object(), 70}, {{{"percent", 55.9}}, 55}};
    for (const auto& c : cases) {
        fake.runs.clear();
        ToolResult r = call("win.brightness", c.args);
        EXPECT_EQ(r.detail, "brightness set to " + std::to_string(c.percent) + "%");
        ASSERT_EQ(fake.runs.size(), 1u);
        EXPECT_EQ(fake.runs[0].program, "WindowsPowerShell\\v1.0\\powershell.exe");
        // One PowerShell start per call, with a 20000 ms timeout.
        EXPECT_EQ(fake.runs[0].timeoutMs, 20000u);
        std::string joined;
        // The recorded arguments are joined with spaces to compare them with powerShellParameters'
        // output for the same script wrapped by powerShellTryScript.
        for (const auto& a : fake.runs[0].args) joined += (joined.empty() ? "" : " ") + a;
        EXPECT_EQ(joined, powerShellParameters(powerShellTryScript(
                              "(Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightnessMethods).WmiSetBrightness(1," +
                              std::to_string(c.percent) + ")")));
    }
    // Answers are {started, exit code, output}. PowerShell started but exited 1 means the display
    // refused.
    fake.answers["WindowsPowerShell\\v1.0\\powershell.exe"] = {true, 1, ""};
    EXPECT_EQ(call("win.brightness").detail, "this display doesn't let software change its brightness");
    // PowerShell that never started gets a different answer.
    fake.answers["WindowsPowerShell\\v1.0\\powershell.exe"] = {false, 1, ""};
    EXPECT_EQ(call("win.brightness").detail, "couldn't start powershell");
}

TEST_F(WindowsToolsTest, SnapAndVirtualDesktops) {
    const ScreenRect area{0, 0, 1920, 1040};
    // Left and right halves split the width; top and bottom split the height.
    EXPECT_EQ(snapRect(area, "left"), (ScreenRect{0, 0, 960, 1040}));
    EXPECT_EQ(snapRect(area, "right"), (ScreenRect{960, 0, 1920, 1040}));
    EXPECT_EQ(snapRect(area, "top"), (ScreenRect{0, 0, 1920, 520}));
    // Odd sizes round toward the bottom half: height 801 gives 801/2 = 400, so the top edge is 50
    // + 400 = 450.
    EXPECT_EQ(snapRect({100, 50, 1101, 851}, "bottom"), (ScreenRect{100, 450, 1101, 851}));
    // "center" returns the area unchanged.
    EXPECT_EQ(snapRect(area, "center"), area);

    // Position is case-insensitive, defaults to left, and maximize answers "maximized".
    EXPECT_EQ(call("win.snapWindow", {{"position", "Center"}}).detail, "snapped center");
    EXPECT_EQ(call("win.snapWindow").detail, "snapped left");
    EXPECT_EQ(call("win.snapWindow", {{"position", "MAXIMIZE"}}).detail, "maximized");
    // The fake records each snap in lower case, in call order.
    EXPECT_EQ(fake.snaps, (std::vector<std::string>{"center", "left", "maximize"}));
    fake.haveWindow = false;
    // Without an active window nothing is snapped.
    EXPECT_EQ(call("win.snapWindow").detail, "no active window");

    EXPECT_EQ(call("win.virtualDesktop", {{"action", "New"}}).detail, "virtual desktop: new");
    EXPECT_EQ(call("win.virtualDesktop", {{"action", "previous"}}).detail, "virtual desktop: previous");
    // The action defaults to next.
    EXPECT_EQ(call("win.virtualDesktop").detail, "virtual desktop: next");
    // The fake records one key code per virtual-desktop call, in call order; the codes are
    // compared as the fake stores them.
    EXPECT_EQ(fake.keys, (std::vector<std::uint16_t>{0x44, 0x25, 0x27}));
}

// Each start: the tool's arguments, the program and arguments it runs, and
// the answer for an exit code.
TEST_F(WindowsToolsTest, ProgramsStartedAndTheirExitCodes) {
    using Args = std::vector<std::string>;
    // One row per program start: the tool's arguments, the exact program, arguments and timeout it
    // must start, the exit code the fake returns, and the answer.
    const struct Case {
        const char* tool;
        json args;
        ProgramCall started;
        std::uint32_t exitCode;
        bool ok;
        const char* detail;
    } cases[] = {
        {"win.flushDns", json::object(), {"ipconfig.exe", Args{"/flushdns"}, 15000}, 0, true, "flushed the dns cache"},
        {"win.flushDns", json::object(), {"ipconfig.exe", Args{"/flushdns"}, 15000}, 1, false,
         "couldn't flush the dns cache"},
        {"win.diskCleanup", json::object(), {"cleanmgr.exe", Args{"/sagerun:1"}, 180000}, 0, true,
         "ran windows disk cleanup"},
        {"win.trim", json::object(), {"defrag.exe", Args{"C:", "/O"}, 300000}, 0, true, "optimized C:"},
        {"win.trim", {{"drive", "d:"}}, {"defrag.exe", Args{"d:", "/O"}, 300000}, 0, true, "optimized d:"},
        {"win.trim", json::object(), {"defrag.exe", Args{"C:", "/O"}, 300000}, 2, false, "couldn't optimize C:"},
        {"win.systemScan", {{"kind", "DISM"}}, {"Dism.exe", Args{"/Online", "/Cleanup-Image", "/RestoreHealth"}, 900000},
         0, true, "ran DISM restore health"},
        {"win.systemScan", {{"kind", "dism"}}, {"Dism.exe", Args{"/Online", "/Cleanup-Image", "/RestoreHealth"}, 900000},
         87, false, "DISM couldn't restore the windows image"},
        {"win.install", {{"name", "VLC media player"}},
         {"winget",
          Args{"install", "--accept-package-agreements", "--accept-source-agreements", "--silent", "-e", "--name",
               "VLC media player"},
          600000},
         0, true, "installed VLC media player"},
        {"win.install", {{"name", "Notepad++"}},
         {"winget",
          Args{"install", "--accept-package-agreements", "--accept-source-agreements", "--silent", "-e", "--name",
               "Notepad++"},
          600000},
         kWingetNotFound, false, "winget couldn't find anything called Notepad++"},
        {"win.install", {{"name", "Zoom"}},
         {"winget",
          Args{"install", "--accept-package-agreements", "--accept-source-agreements", "--silent", "-e", "--name",
               "Zoom"},
          600000},
         1, false, "the install didn't complete"},
        {"win.uninstall", {{"name", "Zoom"}}, {"winget", Args{"uninstall", "--silent", "-e", "--name", "Zoom"}, 600000},
         0, true, "uninstalled Zoom"},
        {"win.uninstall", {{"name", "Zoom"}}, {"winget", Args{"uninstall", "--silent", "-e", "--name", "Zoom"}, 600000},
         kWingetNotFound, false, "winget couldn't find anything called Zoom"},
        {"win.uninstall", {{"name", "Zoom"}}, {"winget", Args{"uninstall", "--silent", "-e", "--name", "Zoom"}, 600000},
         5, false, "couldn't uninstall Zoom"},
        {"win.service", {{"name", "Print Spooler"}}, {"sc.exe", Args{"stop", "Spooler"}, 30000}, 0, true,
         "stopped the print spooler"},
        {"win.service", {{"name", "the print spooler service"}}, {"sc.exe", Args{"stop", "Spooler"}, 30000},
         kScServiceNotActive, true, "stopped the print spooler"},
        {"win.service", {{"name", "xbox"}, {"action", "Stop"}}, {"sc.exe", Args{"stop", "XblGameSave"}, 30000}, 0,
         true, "stopped the xbox save service"},
        {"win.service", {{"name", "Windows Update"}, {"action", "START"}}, {"sc.exe", Args{"start", "wuauserv"}, 30000},
         kScAlreadyRunning, true, "started windows update"},
        {"win.service", {{"name", "fax"}, {"action", "start"}}, {"sc.exe", Args{"start", "Fax"}, 30000}, 5, false,
         "couldn't start the fax service"},
        {"win.service", {{"name", "fax"}, {"action", "stop"}}, {"sc.exe", Args{"stop", "Fax"}, 30000}, kScAlreadyRunning,
         false, "couldn't stop the fax service"},
    };
    for (const auto& c : cases) {
        // The trace names tool, arguments and exit code, so a failing row can be told apart from
        // its look-alikes.
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump() + " exit " + std::to_string(c.exitCode));
        fake.runs.clear();
        // Only this program's answer changes; others keep whatever earlier rows set.
        fake.answers[c.started.program] = {true, c.exitCode, ""};
        ToolResult r = call(c.tool, c.args);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.detail, c.detail);
        // Exactly one program start per call, matching program, arguments and timeout.
        EXPECT_EQ(fake.runs, (std::vector<ProgramCall>{c.started}));
    }
    // With all answers cleared, each program's failure to start is set one at a time below.
    fake.answers.clear();
    for (const auto& [tool, args, program] :
         std::vector<std::tuple<const char*, json, const char*>>{{"win.flushDns", json::object(), "ipconfig.exe"},
                                                                {"win.diskCleanup", json::object(), "cleanmgr.exe"},
                                                                {"win.trim", json::object(), "defrag.exe"},
                                                                {"win.systemScan", json::object(), "sfc.exe"},
                                                                {"win.systemScan", {{"kind", "dism"}}, "Dism.exe"},
                                                                {"win.install", {{"name", "x"}}, "winget"},
                                                                {"win.uninstall", {{"name", "x"}}, "winget"},
                                                                {"win.service", {{"name", "fax"}}, "sc.exe"}}) {
        // This answer stays for later loop iterations, which is harmless because each iteration
        // uses another program or tool.
        fake.answers[program] = {false, 1, ""};
        ToolResult r = call(tool, args);
        EXPECT_FALSE(r.ok);
        // Every tool that runs a program reports "couldn't start ..." when the program could not
        // be launched; systemScan with no kind runs sfc.exe.
        EXPECT_EQ(r.detail.rfind("couldn't start ", 0), 0u) << tool << ": " << r.detail;
    }
}

TEST_F(WindowsToolsTest, ServiceRestartWaitsBetweenStopAndStart) {
    // A restart is a stop, a 1200 ms pause, then a start of the same service.
    ToolResult r = call("win.service", {{"name", "Print Spooler"}, {"action", "restart"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "restarted the print spooler");
    EXPECT_EQ(r.say, "restarted the print spooler");
    ASSERT_EQ(fake.runs.size(), 2u);
    EXPECT_EQ(fake.runs[0].args, (std::vector<std::string>{"stop", "Spooler"}));
    EXPECT_EQ(fake.runs[1].args, (std::vector<std::string>{"start", "Spooler"}));
    // The pause goes through the fake's sleep, so the test checks its length without waiting.
    EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{1200}));

    fake.runs.clear();
    // Only the listed names and phrases are accepted; the bare service name "spooler" is not one
    // of them.
    EXPECT_EQ(call("win.service", {{"name", "spooler"}}).detail,
              "that service isn't one I can touch - I can only start or stop the print spooler, windows search, "
              "superfetch, xbox, fax, remote registry, bluetooth or windows update services");
    // An action it does not know is refused, never taken for a stop.
    EXPECT_EQ(call("win.service", {{"name", "xbox"}, {"action", "disable"}}).detail,
              "I can start, stop or restart a service");
    // Unelevated, service changes, drive optimising and system scans are refused before any
    // program is started.
    fake.elevated = false;
    EXPECT_EQ(call("win.service", {{"name", "bluetooth"}}).detail, "changing the bluetooth service needs admin rights");
    EXPECT_EQ(call("win.trim").detail, "optimizing the drive needs admin rights");
    EXPECT_EQ(call("win.systemScan").detail, "a system file scan needs admin rights");
    // runs was cleared after the restart, so this covers every call since then.
    EXPECT_TRUE(fake.runs.empty());
}

// Text that would be more than one argument, or an expansion, or an option,
// never reaches a program.
TEST_F(WindowsToolsTest, NamesOffThePatternStartNothing) {
    const struct {
        const char* tool;
        json args;
    } cases[] = {
        {"win.trim", {{"drive", "C: & echo x"}}},  {"win.trim", {{"drive", "C:\\"}}},
        {"win.trim", {{"drive", "CC:"}}},          {"win.trim", {{"drive", "1:"}}},
        {"win.install", {{"name", "a\" b"}}},      {"win.install", {{"name", "%USERNAME%"}}},
        {"win.install", {{"name", "-h"}}},         {"win.install", {{"name", "x > out.txt"}}},
        {"win.install", {{"name", std::string(101, 'a')}}},
        {"win.uninstall", {{"name", "--all"}}},    {"win.uninstall", {{"name", "a|b"}}},
        {"win.killProcess", {{"name", "%USERNAME%"}}}, {"win.killProcess", {{"name", "C:\\x\\-f.exe"}}},
        {"win.killProcess", {{"name", "a\"b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        ToolResult r = call(c.tool, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.detail, "that isn't a name I can use");
    }
    // No refused name led to any change in the fake.
    EXPECT_EQ(fake.changes(), 0u);
    // isUsableName still accepts spaces, ampersand, parentheses, plus, dots, underscores and
    // non-ASCII letters; the & that breaks the drive above is rejected by the drive pattern, not
    // by this check.
    EXPECT_TRUE(isUsableName("Microsoft Visual C++ 2015 (x64) & more_1.2"));
    EXPECT_TRUE(isUsableName("Café"));
    // An empty name is its own refusal, not an unusable name.
    EXPECT_EQ(call("win.install", {{"name", ""}}).detail, "no package name");
    EXPECT_EQ(call("win.uninstall").detail, "no app name");
    EXPECT_TRUE(fake.runs.empty());
}

TEST_F(WindowsToolsTest, SfcReportsInUtf16AndUtf8) {
    // Widens ASCII text the same way textValue does, optionally after the two-byte UTF-16LE BOM,
    // to model sfc's wide output.
    auto utf16 = [](const std::string& ascii, bool bom) {
        std::string bytes = bom ? "\xFF\xFE" : "";
        for (char c : ascii) {
            bytes.push_back(c);
            bytes.push_back('\0');
        }
        return bytes;
    };
    const std::string clean =
        "\r\nBeginning system scan.  This process will take some time.\r\n\r\nVerification 100% complete.\r\n\r\n"
        "Windows Resource Protection did not find any integrity violations.\r\n";
    const std::string repaired =
        "Verification 100% complete.\r\n\r\nWindows Resource Protection found corrupt files and successfully "
        "repaired them.\r\nFor online repairs, details are included in the CBS log file\r\n";
    const std::string german = "Überprüfung 100 % abgeschlossen.\r\nDer Windows-Ressourcenschutz hat keine "
                               "Integritätsverletzungen gefunden.\r\n";
    const struct {
        std::string output;
        const char* detail;
    } cases[] = {
        {utf16(clean, false), "sfc found no problems"},
        {utf16(clean, true), "sfc found no problems"},
        {clean, "sfc found no problems"},
        {utf16(repaired, false), "sfc found and repaired problems"},
        {repaired, "sfc found and repaired problems"},
        {german, "sfc finished the scan; its report is in the CBS log"},
        {"", "sfc finished the scan; its report is in the CBS log"},
        {"\xFF\xFE\x00", "sfc finished the scan; its report is in the CBS log"},
    };
    for (const auto& c : cases) {
        fake.answers["sfc.exe"] = {true, 0, c.output};
        ToolResult r = call("win.systemScan", {{"kind", "SFC"}});
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.detail, c.detail);
    }
    // kind "SFC" is case-insensitive and runs sfc /scannow with a 900000 ms timeout.
    EXPECT_EQ(fake.runs.back(), (ProgramCall{"sfc.exe", {"/scannow"}, 900000}));
    // "No package found" in winget's UTF-8 output without its exit code.
    fake.answers["winget"] = {true, 1, "No package found matching input criteria.\r\n"};
    EXPECT_EQ(call("win.install", {{"name", "Foo"}}).detail, "winget couldn't find anything called Foo");
    // A shorter fragment is not enough, so it counts as an ordinary failed install.
    fake.answers["winget"] = {true, 1, "No package"};
    EXPECT_EQ(call("win.install", {{"name", "Foo"}}).detail, "the install didn't complete");
}

// A process with a window on screen is asked to close, as app.close does, so
// unsaved work gets its chance, and is waited for; it is never ended
// outright. Windowless ones of the same name are ended as before.
TEST_F(WindowsToolsTest, KillProcessClosesAWindowedProgramInsteadOfEndingIt) {
    // Entries are {pid, name, memory}; fake.windowed lists the pids that have a window on screen.
    fake.processes = {{20, "notepad.exe", 1}, {21, "notepad.exe", 1}, {22, "explorer.exe", 1}, {23, "helper.exe", 1}};
    fake.windowed = {20, 22};
    struct Row {
        const char* name;
        std::string detail;
        std::vector<std::uint32_t> asked, ended;
    };
    // Expected per name: the answer, the pids asked to close, and the pids ended outright.
    const Row rows[] = {
        {"notepad", "closed notepad", {20}, {21}},
        {"explorer", "closed explorer", {22}, {}},
        {"helper", "closed helper", {}, {23}},
    };
    for (const Row& row : rows) {
        fake.closeAsked.clear();
        fake.terminated.clear();
        ToolResult r = call("win.killProcess", {{"name", row.name}});
        EXPECT_TRUE(r.ok) << row.name;
        EXPECT_EQ(r.detail, row.detail);
        EXPECT_EQ(fake.closeAsked, row.asked) << row.name;
        EXPECT_EQ(fake.terminated, row.ended) << row.name;
        // Every process here closed or was ended, so no follow-up question is left.
        EXPECT_TRUE(r.askAfter.empty()) << row.name;
    }
    // One close wait per call that asked something to close, the notepad and explorer calls; the
    // helper call asked nothing and did not wait.
    EXPECT_EQ(fake.waitMs, (std::vector<std::uint32_t>{kCloseWaitMs, kCloseWaitMs}));
}

// A program still running after the wait (hung, or ignoring the close) is
// left running, and the call leaves the user a question; only its yes ends
// the program, and only a process that still runs under that name then.
TEST_F(WindowsToolsTest, KillProcessLeavesAProgramThatDidNotCloseToTheUsersYes) {
    // Matching ignores case, so "Notepad.exe" is taken too.
    fake.processes = {{30, "Notepad.exe", 1}, {31, "notepad.exe", 1}, {32, "notepad.exe", 1}};
    fake.windowed = {30, 31};
    // pid 30 ignores the close request, while 31 closes when asked.
    fake.ignoresClose = {30};
    ToolResult r = call("win.killProcess", {{"name", "notepad"}});
    // A program left running makes the call fail, even though the others were handled.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "notepad didn't close, so I left it running");
    EXPECT_EQ(r.say, "okay, I left notepad running");
    EXPECT_EQ(r.askAfter, "notepad didn't close. End it anyway? Anything unsaved in it will be lost.");
    EXPECT_EQ(fake.closeAsked, (std::vector<std::uint32_t>{30, 31}));
    EXPECT_EQ(fake.terminated, std::vector<std::uint32_t>{32});  // the windowless one
    // ifYes is the action run if the user answers yes to askAfter.
    ASSERT_TRUE(r.ifYes);

    // What the yes finds by the time it comes.
    struct Row {
        const char* when;
        std::vector<ProcessEntry> now;
        std::vector<std::uint32_t> unkillable;
        const char* detail;
        bool ok;
        std::vector<std::uint32_t> ended;
    };
    // Each row is the process list when the yes arrives. Only pid 30 is targeted: it is ended if
    // it still runs as notepad, and left alone if it is gone or its id now belongs to another
    // program.
    const Row rows[] = {
        {"still running", {{30, "notepad.exe", 1}, {31, "notepad.exe", 1}}, {}, "ended notepad", true, {30}},
        {"closed meanwhile", {{31, "notepad.exe", 1}}, {}, "closed notepad", true, {}},
        {"its id now another program's", {{30, "calc.exe", 1}}, {}, "closed notepad", true, {}},
        {"refuses to end", {{30, "notepad.exe", 1}}, {30}, "couldn't end notepad (it may need admin)", false, {}},
    };
    for (const Row& row : rows) {
        fake.processes = row.now;
        fake.unkillable = row.unkillable;
        fake.terminated.clear();
        // The same callback is run once per row; each run reads the fake's current process list
        // again.
        ToolResult after = r.ifYes();
        EXPECT_EQ(after.detail, row.detail) << row.when;
        EXPECT_EQ(after.ok, row.ok) << row.when;
        EXPECT_EQ(fake.terminated, row.ended) << row.when;
    }
}

TEST_F(WindowsToolsTest, KillProcessByStem) {
    // Memory figures are irrelevant here; only pids and names matter.
    fake.processes = {{10, "chrome.exe", 100}, {11, "Chrome.exe", 200}, {12, "svchost.exe", 300},
                      {13, "notepad.exe", 1}, {14, "system", 5},      {15, "dwm.exe", 6}};
    // Names match by stem, ignoring case, a .exe ending and any directory, so all three spellings
    // end pids 10 and 11.
    for (const char* name : {"Chrome.EXE", "chrome", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"}) {
        fake.terminated.clear();
        ToolResult r = call("win.killProcess", {{"name", name}});
        EXPECT_TRUE(r.ok) << name;
        // The answer repeats the name as the caller wrote it.
        EXPECT_EQ(r.detail, std::string("closed ") + name);
        EXPECT_EQ(r.say, r.detail);
        EXPECT_EQ(fake.terminated, (std::vector<std::uint32_t>{10, 11}));
    }
    fake.terminated.clear();
    // Protected names are left running and reported, and nothing is terminated.
    EXPECT_EQ(call("win.killProcess", {{"name", "svchost"}}).detail,
              "svchost is a protected system process, so I left it running");
    EXPECT_EQ(call("win.killProcess", {{"name", "System"}}).detail,
              "System is a protected system process, so I left it running");
    EXPECT_TRUE(fake.terminated.empty());
    EXPECT_EQ(call("win.killProcess", {{"name", "word"}}).detail, "word doesn't seem to be running");
    // Termination of pid 13 fails, and the answer suggests admin rights.
    fake.unkillable = {13};
    EXPECT_EQ(call("win.killProcess", {{"name", "notepad"}}).detail, "couldn't close notepad (it may need admin)");
    // A protected and an unprotected process of one stem: the other one goes.
    fake.processes.push_back({16, "dwm", 1});
    EXPECT_EQ(call("win.killProcess", {{"name", "dwm"}}).detail, "closed dwm");
    EXPECT_EQ(fake.terminated, (std::vector<std::uint32_t>{16}));
    EXPECT_EQ(call("win.killProcess", {{"name", ""}}).detail, "no process name");
    // A path ending in a backslash has an empty stem, so it counts as no name.
    EXPECT_EQ(call("win.killProcess", {{"name", "C:\\dir\\"}}).detail, "no process name");
    fake.snapshotWorks = false;
    EXPECT_EQ(call("win.killProcess", {{"name", "chrome"}}).detail, "couldn't list processes");
    // A name that is only ".exe" keeps it; stripping would leave nothing.
    EXPECT_EQ(processStem(".exe"), ".exe");
    // Both slash kinds count as directory separators, and the stem is lower-cased.
    EXPECT_EQ(processStem("a/b\\X.Exe"), "x");
}

TEST_F(WindowsToolsTest, Reports) {
    ToolResult r = call("win.systemInfo");
    // The fake's default machine: one CPU name, 8 cores, 16 GB with half free.
    EXPECT_EQ(r.detail, "cpu: Test CPU (8 cores); ram: 16.0 GB total, 8.0 GB free (50% in use)");
    fake.cpu = "";
    // An empty CPU name reads as "unknown".
    EXPECT_EQ(call("win.systemInfo").detail.rfind("cpu: unknown (8 cores)", 0), 0u);

    // Entries are {letter, free bytes, total bytes}; 53687091200 is 50 x 1073741824, so sizes are
    // shown in 1024-based GB.
    fake.drives = {{'C', 53687091200ull, 268435456000ull}, {'F', 1073741824ull, 2147483648ull}};
    EXPECT_EQ(call("win.diskSpace").detail, "C: 50 GB free of 250 GB; F: 1 GB free of 2 GB; ");
    fake.drives.clear();
    r = call("win.diskSpace");
    EXPECT_FALSE(r.ok);
    // No drives at all is a failure, not an empty report.
    EXPECT_EQ(r.detail, "couldn't read the drives");

    // Twenty processes with (i + 1) MiB each, so p19 uses the most at 20 MB.
    for (int i = 0; i < 20; ++i)
        fake.processes.push_back({static_cast<std::uint32_t>(i), std::string("p").append(std::to_string(i)).append(".exe"),
                                  std::uint64_t(i + 1) * 1048576});
    // A process whose memory the fake cannot read.
    fake.processes.push_back({99, "hidden.exe", std::nullopt});
    // A count of 0 is raised to 1.
    EXPECT_EQ(call("win.topProcesses", {{"count", 0}}).detail, "p19.exe 20 MB; ");
    r = call("win.topProcesses", {{"count", 40}});
    // A count of 40 is capped at 15 entries, each ending in ";".
    EXPECT_EQ(std::count(r.detail.begin(), r.detail.end(), ';'), 15);
    EXPECT_EQ(call("win.topProcesses", {{"count", 2}}).detail, "p19.exe 20 MB; p18.exe 19 MB; ");
    fake.processes.clear();
    // An empty process list gets this answer.
    EXPECT_EQ(call("win.topProcesses").detail, "nothing notable");

    EXPECT_EQ(call("win.startupList").detail, "nothing launches at startup");
    fake.runValueNames[{HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}] = {"OneDrive", "Discord"};
    fake.runValueNames[{HKLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}] = {"SecurityHealth"};
    // Names from the user's Run key come first, then the machine's, each followed by "; ".
    EXPECT_EQ(call("win.startupList").detail, "OneDrive; Discord; SecurityHealth; ");
}

TEST_F(WindowsToolsTest, BloatAuditOverTheThreeUninstallSources) {
    // A reference into the fake's map, so later edits to run change what the tool reads.
    auto& run = fake.runValueNames[{HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}];
    run = {"a", "b", "c", "d", "e"};
    // The third field is the percent of RAM in use that the report quotes.
    fake.memoryStatus = MemoryStatus{1, 1, 42};
    // Five startup entries or fewer count as lean.
    EXPECT_EQ(call("win.bloatAudit").detail, "startup looks lean (5 apps). RAM is at 42% right now.");
    run.push_back("f");
    // Six or more are counted and listed.
    EXPECT_EQ(call("win.bloatAudit").detail,
              "6 apps launch at startup (a; b; c; d; e; f; ). RAM is at 42% right now.");

    run.clear();
    // Without a memory status the RAM sentence is left out.
    fake.memoryStatus.reset();
    // Entries are {key, text values, DWORD values}. The SystemComponent entry and the one with an
    // empty DisplayName are left out of the report.
    fake.uninstall[UninstallSource::machine64] = {
        {L"{1}", {{L"DisplayName", L"Avast Free Antivirus"}}, {{L"EstimatedSize", 512000}}},
        {L"{2}", {{L"DisplayName", L"Driver"}}, {{L"EstimatedSize", 900000}, {L"SystemComponent", 1}}},
        {L"{3}", {{L"DisplayName", L""}}, {{L"EstimatedSize", 900000}}},
        {L"{4}", {{L"DisplayName", L"Game"}}, {{L"EstimatedSize", 4096000}}},
    };
    fake.uninstall[UninstallSource::machine32] = {{L"{5}", {{L"DisplayName", L"Game"}}, {{L"EstimatedSize", 2048000}}}};
    fake.uninstall[UninstallSource::user] = {{L"{6}", {{L"DisplayName", L"Tiny"}}, {}}};
    // EstimatedSize is in KB: 4096000 / 1024 gives 4000 MB. Entries are sorted by size across all
    // three sources, same-named ones are both kept, and a missing size shows as 0 MB.
    EXPECT_EQ(call("win.bloatAudit").detail,
              "startup looks lean (0 apps). biggest installs: Game (4000 MB), Game (2000 MB), Avast Free Antivirus "
              "(500 MB), Tiny (0 MB). ");
    // A second security or cleaner entry (1024 KB, so 1 MB) makes the report warn about both.
    fake.uninstall[UninstallSource::user].push_back({L"{7}", {{L"DisplayName", L"CCleaner"}}, {{L"EstimatedSize", 1024}}});
    EXPECT_NE(call("win.bloatAudit").detail.find("heads up - multiple security/cleaner suites installed (Avast Free "
                                                 "Antivirus, CCleaner); they fight each other and eat RAM. "),
              std::string::npos);
}

TEST_F(WindowsToolsTest, TempFolderAndRecycleBin) {
    EXPECT_EQ(call("win.tempClear").detail, "cleared the temp folder");
    // A temp folder the tool refuses to empty fails with its own answer.
    fake.tempAnswer = TempClear::refused;
    ToolResult r = call("win.tempClear");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "the temp folder points somewhere I won't empty");
    fake.tempAnswer = TempClear::noTempFolder;
    EXPECT_EQ(call("win.tempClear").detail, "couldn't find the temp folder");

    EXPECT_EQ(call("win.emptyRecycleBin").detail, "emptied the recycle bin");
    fake.binEmpties = false;
    EXPECT_EQ(call("win.emptyRecycleBin").detail, "couldn't empty the recycle bin");
    // With nothing in the bin, the tool reports success without asking the bin to empty.
    fake.binBytes = 0;
    fake.binEmptied = 0;
    r = call("win.emptyRecycleBin");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "the recycle bin is already empty");
    EXPECT_EQ(fake.binEmptied, 0);

    // The user's deletion setting stops both before they run.
    fake.tempClears = 0;
    // With file deletion off, the executor stops both tools before they run, returning the
    // "forbidden" code.
    guardrails.allow_file_deletion = false;
    for (const char* tool : {"win.tempClear", "win.emptyRecycleBin"}) {
        r = call(tool);
        EXPECT_EQ(lastCode, "forbidden");
    }
    // Neither refused tool changed anything in the fake.
    EXPECT_EQ(fake.changes(), 0u);
}

TEST_F(WindowsToolsTest, OnlyTheTableIsEverWritten) {
    // The allow list is exact on root, subkey and value name: a table row is allowed, the same
    // value under the other root is not.
    EXPECT_TRUE(isAllowedRegistryWrite(HKCU, kAdvanced, "HideFileExt"));
    EXPECT_TRUE(isAllowedRegistryWrite(HKLM, kSystemProfile, "NetworkThrottlingIndex"));
    EXPECT_TRUE(isAllowedRegistryWrite(HKCU, kTweakBackupKey, "dark_mode"));
    // The backup key takes a row's name and the name with ".orig", but no other value name.
    EXPECT_TRUE(isAllowedRegistryWrite(HKCU, kTweakBackupKey, "animations_off.orig"));
    EXPECT_TRUE(isAllowedRegistryWrite(HKCU, kThemeKey, "SystemUsesLightTheme"));
    EXPECT_FALSE(isAllowedRegistryWrite(HKLM, kAdvanced, "HideFileExt"));
    EXPECT_FALSE(isAllowedRegistryWrite(HKCU, kSystemProfile, "NetworkThrottlingIndex"));
    EXPECT_FALSE(isAllowedRegistryWrite(HKCU, kTweakBackupKey, "anything"));
    // Under the theme key, only the two light-theme values are allowed.
    EXPECT_FALSE(isAllowedRegistryWrite(HKCU, kThemeKey, "ColorPrevalence"));
    EXPECT_FALSE(isAllowedRegistryWrite(HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "x"));
    EXPECT_FALSE(isAllowedRegistryWrite(HKCU, std::string(kAdvanced) + "\\", "HideFileExt"));

    WindowsToolPort p = fake.ports();
    // The write and delete helpers check the allow list themselves and refuse off-list targets
    // before reaching the port.
    EXPECT_EQ(writeRegistryValue(p.registry, HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "evil",
                                 textValue("x")),
              RegWrite::refused);
    EXPECT_EQ(deleteRegistryValue(p.registry, HKLM, "SYSTEM\\CurrentControlSet\\Services\\Spooler", "Start"),
              RegWrite::refused);
    EXPECT_TRUE(fake.registryChanges.empty());

    // Everything the tools write in a busy session is on the list.
    for (const auto& row : windowsTweakTable()) {
        call("win.tweak", {{"name", row.name}});
        call("win.revert", {{"name", row.name}});
    }
    call("win.theme", {{"mode", "light"}});
    call("win.boostPerformance", {{"aggressive", true}});
    call("win.turbo");
    call("win.turbo", {{"state", "off"}});
    for (const auto& [key, value] : fake.values)
        EXPECT_TRUE(isAllowedRegistryWrite(std::get<0>(key), std::get<1>(key), std::get<2>(key)))
            << FakeWindows::where(std::get<0>(key), std::get<1>(key), std::get<2>(key));
}

// The journal's undo calls run through the real tools and restore the machine.
TEST_F(WindowsToolsTest, EveryUndoTheJournalBuildsRunsAndRestores) {
    // A fresh app-data folder and journal, so the undo sees only this task's steps.
    test::ScopedAppData data;
    test::ScopedJournal journal;
    auto step = [&](const std::string& tool, json args) {
        ToolResult r = call(tool, args);
        EXPECT_TRUE(r.ok) << tool << ": " << r.detail;
        // Each call is recorded as the plan step that produced it, with its outcome.
        journalRecord(test::act(tool, args), r.ok, r.detail);
    };
    // Seeded values the steps change. Values they add that were missing before must be deleted by
    // the undo.
    fake.values[{HKCU, kAdvanced, "HideFileExt"}] = dwordValue(1);
    fake.values[{HKCU, kThemeKey, "AppsUseLightTheme"}] = dwordValue(1);
    fake.values[{HKCU, kThemeKey, "SystemUsesLightTheme"}] = dwordValue(1);
    fake.values[{HKCU, kAdvanced, "TaskbarDa"}] = dwordValue(1);
    fake.values[{HKCU, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled"}] = dwordValue(0);
    fake.values[{HKLM, kSystemProfile, "SystemResponsiveness"}] = dwordValue(20);
    // A copy of every value before the task, compared after the undo.
    const auto before = fake.values;

    journalBeginTask("make it fast");
    step("win.tweak", {{"name", "show_file_extensions"}});
    step("win.theme", {{"mode", "dark"}});
    step("win.boostPerformance", json::object());
    step("win.powerPlan", {{"plan", "high"}});
    step("win.turbo", {{"state", "on"}});
    step("win.service", {{"name", "print spooler"}, {"action", "stop"}});
    journalEndTask(true);
    EXPECT_EQ(fake.dword(HKCU, kThemeKey, "AppsUseLightTheme"), 0u);
    fake.runs.clear();

    // Undoing task 0 reverses all six steps.
    std::string text = journalUndoTool(0);
    EXPECT_EQ(text, "rolled back 6 changes");
    // The plan returns to balanced and the stopped spooler is started again, its only program
    // start.
    EXPECT_EQ(fake.activeGuid, kBalancedPlanGuid);
    EXPECT_EQ(fake.runs, (std::vector<ProgramCall>{{"sc.exe", {"start", "Spooler"}, 30000}}));
    // Every value is back as it was, or gone where it was missing; only the
    // backups remain.
    for (const auto& [key, value] : before) {
        auto it = fake.values.find(key);
        ASSERT_NE(it, fake.values.end()) << std::get<2>(key);
        EXPECT_EQ(it->second, value) << std::get<2>(key);
    }
    for (const auto& [key, value] : fake.values) {
        // Values under the backup key are allowed to remain after the undo; anything else new is
        // reported.
        if (before.count(key) || std::get<1>(key) == kTweakBackupKey) continue;
        ADD_FAILURE() << "left behind: " << std::get<1>(key) << "\\" << std::get<2>(key);
    }
    // TaskbarDa was seeded to 1 and a non-aggressive boost never writes it.
    EXPECT_EQ(fake.dword(HKCU, kAdvanced, "TaskbarDa"), 1u) << "a plain boost never touched the widgets";
}

// An undo of win.theme puts back both halves of the theme, each as it was
// (missing stays missing); a later plain dark_mode tweak's revert leaves the
// system's half alone.
TEST_F(WindowsToolsTest, ThemeUndoRestoresTheSystemThemeToo) {
    struct Case {
        const char* label;
        // nullopt means the value is absent before the theme change and must be absent again after
        // the undo.
        std::optional<std::uint32_t> apps, system;
        const char* mode;
    };
    for (const Case& c : {Case{"both light, to dark", 1u, 1u, "dark"}, Case{"mixed, to light", 0u, 1u, "light"},
                          Case{"system missing, to dark", 1u, std::nullopt, "dark"},
                          Case{"both dark, to light", 0u, 0u, "light"}}) {
        SCOPED_TRACE(c.label);
        // Each case gets its own app data and journal, so undo index 0 is always this case's task.
        test::ScopedAppData data;
        test::ScopedJournal journal;
        fake.values.clear();
        if (c.apps) fake.values[{HKCU, kThemeKey, "AppsUseLightTheme"}] = dwordValue(*c.apps);
        if (c.system) fake.values[{HKCU, kThemeKey, "SystemUsesLightTheme"}] = dwordValue(*c.system);
        journalBeginTask("theme");
        ToolResult r = call("win.theme", {{"mode", c.mode}});
        ASSERT_TRUE(r.ok) << r.detail;
        journalRecord(test::act("win.theme", {{"mode", c.mode}}), r.ok, r.detail);
        journalEndTask(true);
        journalUndoTool(0);
        // fake.dword returns nullopt for a missing value, so a value that was absent must be
        // deleted again.
        EXPECT_EQ(fake.dword(HKCU, kThemeKey, "AppsUseLightTheme"), c.apps);
        EXPECT_EQ(fake.dword(HKCU, kThemeKey, "SystemUsesLightTheme"), c.system);
    }

    // A backup left from an earlier theme change is not put back by the
    // revert of a later tweak that never touched the system's half.
    fake.values.clear();
    fake.values[{HKCU, kThemeKey, "AppsUseLightTheme"}] = dwordValue(1);
    fake.values[{HKCU, kThemeKey, "SystemUsesLightTheme"}] = dwordValue(1);
    // The theme call sets both values dark and stores backups for both.
    ASSERT_TRUE(call("win.theme", {{"mode", "dark"}}).ok);
    // Apps is set light again so the dark_mode tweak below has something to change and back up.
    fake.values[{HKCU, kThemeKey, "AppsUseLightTheme"}] = dwordValue(1);
    ASSERT_TRUE(call("win.tweak", {{"name", "dark_mode"}}).ok);
    ASSERT_TRUE(call("win.revert", {{"name", "dark_mode"}}).ok);
    EXPECT_EQ(fake.dword(HKCU, kThemeKey, "AppsUseLightTheme"), 1u);
    // The tweak's revert restores only the apps value; the system value keeps the 0 the theme call
    // wrote.
    EXPECT_EQ(fake.dword(HKCU, kThemeKey, "SystemUsesLightTheme"), 0u);
}

TEST_F(WindowsToolsTest, BadInputIsRefusedWithoutChangingAnything) {
    std::vector<std::string> tools;
    for (const auto& [name, spec] : ToolRegistry::instance())
        if (name.rfind("win.", 0) == 0) tools.push_back(name);
    // The same twenty-seven tools as the registration test, so every one is probed below.
    ASSERT_EQ(tools.size(), 27u);
    // Tools that read arguments, with the keys each one reads; the rest are checked only for
    // non-object arguments.
    const std::map<std::string, std::vector<const char*>> named = {
        {"win.tweak", {"name"}},          {"win.revert", {"name"}},          {"win.boostPerformance", {"aggressive"}},
        {"win.powerPlan", {"plan"}},      {"win.turbo", {"state"}},          {"win.theme", {"mode"}},
        {"win.wallpaper", {"path"}},      {"win.brightness", {"percent"}},   {"win.snapWindow", {"position"}},
        {"win.virtualDesktop", {"action"}}, {"win.trim", {"drive"}},         {"win.systemScan", {"kind"}},
        {"win.service", {"name", "action"}}, {"win.install", {"name"}},      {"win.uninstall", {"name"}},
        {"win.killProcess", {"name"}},    {"win.topProcesses", {"count"}}};
    // Every JSON kind other than an object, each of which must be refused as arguments.
    const std::vector<json> notObjects = {nullptr, 5, 2.5, json::array({1}), "x", true};
    // Values each key must refuse: null, array, object, control characters, DEL, invalid UTF-8
    // bytes and an embedded newline.
    const std::vector<json> badValues = {nullptr, json::array({"a"}), json::object({{"a", 1}}), "\x01", "ab\x7f",
                                         "\xff\xfe", "a\nb"};
    for (const auto& tool : tools) {
        for (const auto& args : notObjects) {
            // callRaw skips the executor, so the tool's own argument check is what refuses these.
            ToolResult r = callRaw(tool, args);
            EXPECT_FALSE(r.ok) << tool << " " << args.dump();
            EXPECT_EQ(r.detail, "the arguments must be an object") << tool;
        }
        auto it = named.find(tool);
        if (it == named.end()) continue;
        for (const char* key : it->second)
            for (json value : badValues) {
                ToolResult r = callRaw(tool, {{key, value}});
                // dump uses the replace error handler, because a strict dump of the invalid UTF-8
                // value would throw.
                SCOPED_TRACE(tool + " " + key + "=" + value.dump(-1, ' ', false, json::error_handler_t::replace));
                EXPECT_FALSE(r.ok);
                // The refusal starts with the key's name, so the user learns which argument was
                // wrong.
                EXPECT_EQ(r.detail.rfind(key, 0), 0u) << r.detail;
                // The answer stays valid UTF-8 even when the bad value held invalid bytes.
                EXPECT_EQ(makeValidUtf8(r.detail), r.detail);
            }
    }
    // Numbers and booleans in place of text, and text in place of them.
    EXPECT_EQ(callRaw("win.brightness", {{"percent", "50"}}).detail, "percent must be a number");
    EXPECT_EQ(callRaw("win.topProcesses", {{"count", true}}).detail, "count must be a number");
    // Only true or false count as booleans; 1 is refused.
    EXPECT_EQ(callRaw("win.boostPerformance", {{"aggressive", 1}}).detail, "aggressive must be true or false");
    EXPECT_EQ(callRaw("win.turbo", {{"state", 0}}).detail, "state must be text");
    // No refused argument changed anything in the fake.
    EXPECT_EQ(fake.changes(), 0u);
}

}  // namespace
}  // namespace tamsel
