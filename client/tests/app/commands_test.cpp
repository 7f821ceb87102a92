// The page command table: every name reaches its handler with its arguments
// converted, and every reply has its command's form.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "app/bridge.h"
#include "app/commands.h"
#include "app/schedule.h"
#include "app/scoped_bridge.h"
#include "app/shell.h"
#include "assistant/smart_mode.h"
#include "overlay/edge_glow.h"
#include "base/app_data.h"
#include "base/build_info.h"
#include "base/settings.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using I32 = std::int32_t;
using U32 = std::uint32_t;
using I64 = std::int64_t;
using S = std::string;

// One command as the page sees it: the arguments it sends, what the handler
// must receive, and the form of the reply:
//   T text, N number, F flag, C status code, 1 always "1", E always "".
struct Expect {
    // Looked up by position in the table, and compared case-sensitively, so a row renamed or moved
    // in either list fails the order test.
    const char* name;
    // Raw strings exactly as the page posts them; dispatchCommand receives these untouched.
    std::vector<std::string> sent;
    // What the handler must see after conversion: extra strings are dropped (apiBase), missing
    // ones are filled with defaults (trayNotify gets a second empty string, searchQueryAll a
    // trailing 0), and numbers are read by the leading-decimal rule.
    CommandArgs received;
    // One of T, N, F, C, 1 or E; expectedReply turns it and an outcome into the reply text the
    // page should get.
    char form;
};

// Built once on first use and kept for the program's life, so callers may hold the reference; its
// order must match commandTable() row for row.
const std::vector<Expect>& expectations() {
    // Some rows show conversion edges: "-1" for gameClear wraps to 4294967295, "99999999999" for
    // gpuApply clamps to 2147483647, and a non-number such as "x" or "yes" reads as 0.
    static const std::vector<Expect> rows = {
        {"openURL", {"https://example.org/a"}, {S("https://example.org/a")}, 'T'},
        {"revealPath", {"C:\\x"}, {S("C:\\x")}, 'E'},
        {"apiBase", {"ignored"}, {}, 'T'},
        {"selfPath", {}, {}, 'T'},
        {"buildInfo", {}, {}, 'T'},
        {"openWinUpdate", {}, {}, '1'},
        {"uiScreen", {"security"}, {S("security")}, '1'},
        {"uiState", {}, {}, 'T'},
        {"uiGo", {"apps"}, {S("apps")}, 'T'},
        {"trayNotify", {"title"}, {S("title"), S("")}, 'T'},
        {"getSettings", {}, {}, 'T'},
        {"settingSet", {"voice", "local"}, {S("voice"), S("local")}, 'N'},
        {"autoConfig", {}, {}, 'T'},
        {"autoSet", {"cleanup_every", "{\"x\":1}"}, {S("cleanup_every"), S("{\"x\":1}")}, 'N'},
        {"autoDue", {}, {}, 'T'},
        {"autoMarkRan", {"cleanup"}, {S("cleanup")}, 'N'},
        {"notifyPush", {"high", "t", "b"}, {S("high"), S("t"), S("b")}, 'N'},
        {"notifications", {}, {}, 'T'},
        {"notifyRead", {}, {}, 'N'},
        {"notifyClear", {}, {}, 'N'},
        {"updateDownload", {"https://u/x.exe"}, {S("https://u/x.exe")}, 'T'},
        {"updateProgress", {}, {}, 'T'},
        {"updateApply", {"C:\\u.exe"}, {S("C:\\u.exe")}, 'F'},
        {"getDiskFree", {}, {}, 'T'},
        {"listDrives", {}, {}, 'T'},
        {"appIcon", {"C:\\p.exe"}, {S("C:\\p.exe")}, 'T'},

        {"cleanupSize", {"temp,brow"}, {S("temp,brow")}, 'T'},
        {"cleanupRun", {"temp"}, {S("temp")}, 'T'},
        {"deepScan", {"C:"}, {S("C:")}, 'T'},
        {"deepClean", {"x"}, {S("x")}, 'T'},
        {"deepDelete", {"a\nb"}, {S("a\nb")}, 'T'},
        {"deepDeletePerm", {"a\nb"}, {S("a\nb")}, 'T'},
        {"deleteLook", {"a\nb"}, {S("a\nb")}, 'T'},
        {"diskList", {"C:\\"}, {S("C:\\")}, 'T'},
        {"dirSize", {}, {S("")}, 'T'},
        {"boost", {" -12abc"}, {I32(-12)}, 'N'},
        {"listApps", {}, {}, 'T'},
        {"gamePrioritize", {"4321"}, {U32(4321)}, 'N'},
        {"gameClear", {"-1"}, {U32(4294967295u)}, 'N'},
        {"startupList", {}, {}, 'T'},
        {"startupSet", {"HKCU|Run|x", "1"}, {S("HKCU|Run|x"), I32(1)}, 'N'},
        {"watchStartup", {}, {}, 'T'},
        {"watchDrives", {"15%"}, {I32(15)}, 'T'},
        {"securityScan", {}, {}, 'T'},
        {"recycleFile", {"C:\\f"}, {S("C:\\f")}, 'C'},
        {"recycleListed", {"C:\\f", "0123456789abcdef"}, {S("C:\\f"), S("0123456789abcdef")}, 'N'},
        {"secRemoveStartup", {"n", "run"}, {S("n"), S("run")}, 'C'},
        {"secRemoveThreats", {}, {}, 'C'},
        {"secEnablePua", {}, {}, 'C'},
        {"secEnableCfa", {}, {}, 'C'},
        {"secEnableFirewall", {}, {}, 'C'},
        {"secEnableRealtime", {}, {}, 'C'},
        {"secHardenAll", {}, {}, 'C'},
        {"secUpdateSignatures", {}, {}, 'C'},
        {"restorePoint", {"before"}, {S("before")}, 'F'},
        {"restoreStatus", {}, {}, 'T'},
        {"uninstList", {}, {}, 'T'},
        {"uninstLeftovers", {"App", "Maker", "C:\\A"}, {S("App"), S("Maker"), S("C:\\A")}, 'T'},
        {"uninstRun", {"\"u.exe\" /x", "yes"}, {S("\"u.exe\" /x"), I32(0)}, 'N'},
        {"uninstStatus", {}, {}, 'T'},
        {"uninstPurge", {"a\nb"}, {S("a\nb")}, 'N'},
        {"uninstRemoveEntry", {"m64|k"}, {S("m64|k")}, 'N'},
        {"tweakStates", {}, {}, 'T'},
        {"tweakSet", {"game_mode", "+3"}, {S("game_mode"), I32(3)}, 'N'},
        {"tweakReset", {}, {}, 'N'},
        {"powerPlan", {}, {}, 'T'},
        {"diagReport", {}, {}, 'T'},
        {"diagEnableCollector", {}, {}, 'N'},
        {"diagFixes", {}, {}, 'T'},
        {"diagRun", {"sfc"}, {S("sfc")}, 'N'},
        {"diagStatus", {}, {}, 'T'},
        {"diagCancel", {}, {}, '1'},

        {"getVitals", {}, {}, 'T'},
        {"hardwareInfo", {}, {}, 'T'},
        {"openOcTool", {"msi"}, {S("msi")}, 'N'},
        {"gpuState", {}, {}, 'T'},
        {"gpuApply", {"100", "x", "99999999999"}, {I32(100), I32(0), I32(2147483647)}, 'N'},
        {"gpuRevert", {}, {}, 'N'},
        {"searchBuild", {"C:"}, {S("C:")}, 'T'},
        {"searchStatus", {"D:"}, {S("D:")}, 'T'},
        {"searchBuildAll", {}, {}, 'T'},
        {"searchStatusAll", {}, {}, 'T'},
        {"searchQuery", {"C:", "report", "\t50"}, {S("C:"), S("report"), I32(50)}, 'T'},
        {"searchQueryAll", {"report"}, {S("report"), I32(0)}, 'T'},
        {"pcReport", {}, {}, 'T'},
        {"benchmark", {}, {}, 'T'},

        {"aiToggle", {}, {}, 'E'},
        {"aiArm", {}, {}, 'T'},
        {"aiDisarm", {}, {}, '1'},
        {"aiArmed", {}, {}, 'F'},
        {"aiRunning", {}, {}, 'F'},
        {"aiConvToggle", {}, {}, '1'},
        {"aiConvOn", {}, {}, 'F'},
        {"aiLastError", {}, {}, 'T'},
        {"aiHistory", {}, {}, 'T'},
        {"aiHistoryClear", {}, {}, '1'},
        {"aiHistoryDelete", {"1700000000123"}, {I64(1700000000123)}, '1'},
        {"aiGlowTint", {"7"}, {I32(7)}, '1'},
        {"audioInputs", {}, {}, 'T'},
        {"audioOutputs", {}, {}, 'T'},
        {"googleSignIn", {}, {}, 'F'},
        {"googleSignInStatus", {}, {}, 'T'},
        {"googleReady", {}, {}, 'F'},
        {"sendDiag", {"{\"r\":1}"}, {S("{\"r\":1}")}, 'N'},
    };
    // All 104 rows are returned; the count is checked against the table in the first test.
    return rows;
}

// Derives the reply for a form from one outcome; with number -2, N gives "-2", F gives "1" and C
// gives "0", and with number 0 they give "0", "0" and "1".
std::string expectedReply(char form, const CommandOutcome& o) {
    switch (form) {
        // Text replies ignore the number, so only the zero outcome's empty text tells T apart from
        // E.
        case 'T': return o.text;
        case 'N': return std::to_string(o.number);
        case 'F': return o.number != 0 ? "1" : "0";
        // A status code reads the other way round from a flag: only zero answers "1".
        case 'C': return o.number == 0 ? "1" : "0";
        case '1': return "1";
        // E and any letter not listed answer empty.
        default: return "";
    }
}

// Fails if a row is added, removed or reordered on either side, since names are compared index by
// index.
TEST(CommandTable, HoldsExactlyTheHundredAndFourPageCommandsInOrder) {
    const auto& table = commandTable();
    ASSERT_EQ(table.size(), 104u);
    ASSERT_EQ(expectations().size(), 104u);
    std::set<std::string> unique;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expectations()[i].name) << "row " << i;
        unique.insert(table[i].name);
    }
    // A set of the names catches a duplicate that the index comparison alone would miss if both
    // lists repeated it.
    EXPECT_EQ(unique.size(), 104u);
}

// Works on a copy of the table whose handlers are replaced, so no real store, shell or system call
// runs.
TEST(CommandTable, EveryNameReachesItsHandlerWithConvertedArgumentsAndAnswersInItsForm) {
    std::vector<CommandRow> table = commandTable();
    std::vector<std::pair<std::string, CommandArgs>> calls;
    CommandOutcome outcome;
    for (CommandRow& row : table) {
        // The row's name is captured by value so each recorder reports its own row; outcome is
        // captured by reference so the loop can change what every handler returns.
        row.op = [&calls, &outcome, name = row.name](const CommandArgs& a) {
            calls.emplace_back(name, a);
            return outcome;
        };
    }
    // Two outcomes tell every form apart: text with a non-zero number, and zero.
    CommandOutcome nonZero("text-result");
    // With -2 and "text-result" against 0 and "", the two outcomes give different replies for T,
    // N, F and C, and equal ones for 1 and E as those forms require.
    nonZero.number = -2;
    CommandOutcome zero("");
    for (const Expect& e : expectations()) {
        SCOPED_TRACE(e.name);
        for (const CommandOutcome& o : {nonZero, zero}) {
            calls.clear();
            outcome = o;
            // The reply is compared before the call record, so a wrong form and a wrong argument
            // conversion fail separately under the same trace.
            EXPECT_EQ(dispatchCommand(table, e.name, e.sent), expectedReply(e.form, o));
            // Exactly one handler runs for each dispatch; a name reaching two rows or none fails
            // here.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].first, e.name);
            EXPECT_EQ(calls[0].second, e.received);
        }
    }
}

// answersAtOnce marks the rows the bridge may answer while its worker is busy; only updateProgress
// carries it, and the lookup is case-sensitive.
TEST(CommandTable, OnlyTheUpdateProgressIsAnsweredBesideTheWorker) {
    std::vector<std::string> atOnce;
    for (const CommandRow& row : commandTable())
        if (row.answersAtOnce) atOnce.push_back(row.name);
    EXPECT_EQ(atOnce, std::vector<std::string>{"updateProgress"});
    EXPECT_TRUE(commandAnswersAtOnce("updateProgress"));
    EXPECT_FALSE(commandAnswersAtOnce("updateDownload"));
    EXPECT_FALSE(commandAnswersAtOnce("UpdateProgress"));
}

// The copy's handlers count runs; the same names also go to dispatchBridgeCall, whose real table
// must answer them empty too.
TEST(CommandTable, UnknownEmptyAndWrongCaseNamesAnswerEmptyWithoutRunningAnything) {
    std::vector<CommandRow> table = commandTable();
    int ran = 0;
    for (CommandRow& row : table) {
        row.op = [&ran](const CommandArgs&) -> CommandOutcome {
            ++ran;
            return "x";
        };
    }
    // The embedded NUL is kept by giving the length 13, so a lookup that stopped at the NUL would
    // wrongly match getSettings.
    const std::string names[] = {"", "getsettings", "GETSETTINGS", "getSettings ", " getSettings",
                                 std::string("getSettings\0x", 13), "nosuch", "uigo", "AIARM"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dispatchCommand(table, name, {"a"}), "");
        EXPECT_EQ(dispatchBridgeCall(name, {"a"}), "");
    }
    // Zero counts only the copy's handlers; the real table's are not counted here.
    EXPECT_EQ(ran, 0);
}

// Leading whitespace is skipped and one sign is allowed, but "- 5" reads 0; out-of-range 32-bit
// values clamp, except the unsigned reader, which wraps negatives: "-7" gives 2^32 - 7 =
// 4294967289.
TEST(CommandTable, ArgumentReadersFollowTheLeadingDecimalRule) {
    struct Case {
        const char* text;
        I32 i32;
        U32 u32;
        I64 i64;
    };
    const Case cases[] = {
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"  42x", 42, 42, 42},
        {"\n\t-7", -7, 4294967289u, -7},
        {"+5", 5, 5, 5},
        {"- 5", 0, 0, 0},
        {"2147483648", 2147483647, 2147483648u, 2147483648LL},
        {"-2147483649", -2147483647 - 1, 2147483647u, -2147483649LL},
        {"4294967296", 2147483647, 4294967295u, 4294967296LL},
        {"1700000000123", 2147483647, 4294967295u, 1700000000123LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readIntArg(c.text), c.i32);
        EXPECT_EQ(readUnsignedArg(c.text), c.u32);
        EXPECT_EQ(readInt64Arg(c.text), c.i64);
    }
}

// The real handlers of the stores, through the dispatcher.
TEST(CommandRoutes, SettingsAutomationAndNotificationsReachTheStores) {
    // Each route's answer is compared with a direct call of the store, so the dispatcher must pass
    // the store's text through unchanged.
    test::ScopedAppData data;
    EXPECT_EQ(dispatchBridgeCall("getSettings", {}), getSettings());
    // settingSet and autoSet answer "0" for a known key and "2" for an unknown one.
    EXPECT_EQ(dispatchBridgeCall("settingSet", {"voice", "local"}), "0");
    EXPECT_EQ(loadAssistantSettings().voice, "local");
    EXPECT_EQ(dispatchBridgeCall("settingSet", {"no_such_key", "1"}), "2");
    EXPECT_EQ(dispatchBridgeCall("autoConfig", {}), autoConfig());
    EXPECT_EQ(dispatchBridgeCall("autoSet", {"drives_low_pct", "25"}), "0");
    EXPECT_EQ(nlohmann::json::parse(autoConfig())["drives_low_pct"], 25);
    EXPECT_EQ(dispatchBridgeCall("autoSet", {"nonsense", "1"}), "2");
    EXPECT_EQ(dispatchBridgeCall("autoDue", {}), autoDue());
    EXPECT_EQ(dispatchBridgeCall("autoMarkRan", {"no_such_job"}), "2");
    // notifyPush answers the number of notifications held: 1, then 2.
    EXPECT_EQ(dispatchBridgeCall("notifyPush", {"high", "Disk low", "C: has 1 GB"}), "1");
    EXPECT_EQ(dispatchBridgeCall("notifyPush", {"info", "Second"}), "2");
    EXPECT_EQ(dispatchBridgeCall("notifications", {}), notificationsList());
    // The newest notification is listed first.
    EXPECT_EQ(nlohmann::json::parse(dispatchBridgeCall("notifications", {}))["items"][0]["title"], "Second");
    EXPECT_EQ(dispatchBridgeCall("notifyRead", {}), "0");
    EXPECT_EQ(nlohmann::json::parse(notificationsList())["unread"], 0);
    EXPECT_EQ(dispatchBridgeCall("notifyClear", {}), "0");
    EXPECT_EQ(nlohmann::json::parse(notificationsList())["items"].size(), 0u);
}

// A plain file stands where a folder is needed, so the folder under it cannot be made and the
// write fails.
TEST(CommandRoutes, AFailedNotificationWriteAnswersMinusOne) {
    test::TempDir dir;
    test::writeFileText(dir / "plainfile", "x");
    auto blocked = dir.path() / "plainfile" / "Tamsel";  // a folder that cannot exist
    test::AppDataFolderOverride folder(blocked);
    EXPECT_EQ(dispatchBridgeCall("notifyPush", {"info", "t", "b"}), "-1");
}

TEST(CommandRoutes, ScreenStateAndTheGoEvent) {
    // A fresh process starts on the home screen.
    EXPECT_EQ(nlohmann::json::parse(dispatchBridgeCall("uiState", {}))["screen"], "home");
    EXPECT_EQ(dispatchBridgeCall("uiScreen", {"security"}), "1");
    // An empty screen name still answers "1", but the uiState check below shows it leaves
    // "security" in place.
    EXPECT_EQ(dispatchBridgeCall("uiScreen", {""}), "1");
    EXPECT_EQ(dispatchBridgeCall("uiState", {}),
              "{\"build\":\"" + std::string(buildId()) + "\",\"screen\":\"security\"}");

    int shown = 0;
    // The first hook counts how often the window is shown; the call with no screen shows nothing,
    // so the count ends at 1.
    test::ScopedShellHooks hooks(ShellCommandHooks{[&] { ++shown; }, {}, {}});
    const CommandAnswer none = answerBridgeCall("uiGo", {});
    EXPECT_EQ(none.reply, "");
    EXPECT_EQ(none.pageEvent, "");
    // answerBridgeCall keeps the page event apart from the reply, for the bridge to post first.
    const CommandAnswer go = answerBridgeCall("uiGo", {"apps"});
    EXPECT_EQ(go.reply, "1");
    EXPECT_EQ(go.pageEvent, R"({"__tqev":"go","screen":"apps"})");
    EXPECT_EQ(shown, 1);
}

// The table hands the event to the bridge, which pushes it to the page before
// the reply; a call that names no screen pushes nothing.
TEST(CommandRoutes, TheBridgePushesTheGoEventBeforeTheReply) {
    // Replies are recorded as full reply JSON and events as posted, into one list, so their
    // relative order can be checked.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen;
    test::ScopedBridgeSink sink(BridgeSink{[&](double id, const std::string& result) {
                                               std::lock_guard lock(m);
                                               seen.push_back(bridgeReplyJson(id, result));
                                               cv.notify_all();
                                               return true;
                                           },
                                           [&](const std::string& event) {
                                               std::lock_guard lock(m);
                                               seen.push_back(event);
                                               cv.notify_all();
                                               return true;
                                           }});
    test::ScopedBridgeWorker worker;
    bridgeReceiveWebMessage(R"({"__tq":4,"name":"uiGo","args":["apps"]})");
    bridgeReceiveWebMessage(R"({"__tq":5,"name":"uiGo","args":[""]})");
    std::unique_lock lock(m);
    // Three entries are expected: one event and two replies, as the empty-screen call posts no
    // event.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"__tqev":"go","screen":"apps"})", R"({"__tq":4.0,"result":"1"})",
                                              R"({"__tq":5.0,"result":""})"}));
}

TEST(CommandRoutes, TrayNotifyNeedsTheShell) {
    // With no shell hooks set, trayNotify answers empty.
    EXPECT_EQ(dispatchBridgeCall("trayNotify", {"t", "x"}), "");
    std::vector<std::string> seen;
    test::ScopedShellHooks hooks(ShellCommandHooks{{}, [&](const std::string& t, const std::string& x) {
                                                       seen = {t, x};
                                                   },
                                                   {}});
    EXPECT_EQ(dispatchBridgeCall("trayNotify", {"Title", "Body"}), "1");
    EXPECT_EQ(seen, (std::vector<std::string>{"Title", "Body"}));
}

TEST(CommandRoutes, BuildValuesHaveTheirForms) {
    // buildInfo is seven lowercase hex characters; apiBase is https to any host or plain http only
    // to a loopback host.
    EXPECT_TRUE(std::regex_match(dispatchBridgeCall("buildInfo", {}), std::regex("[0-9a-f]{7}")));
    std::string base = dispatchBridgeCall("apiBase", {});
    EXPECT_TRUE(std::regex_match(base, std::regex("https://[^/]+|http://(127\\.0\\.0\\.1|localhost)(:[0-9]+)?")))
        << base;
}

TEST(CommandRoutes, GlowTintIsClampedAndSmartModeFlagsAnswer) {
    test::ScopedAppData data;
    // Conversation mode needs the user's Screen and microphone switch.
    ASSERT_EQ(dispatchBridgeCall("settingSet", {"screen_mic_consent", "1"}), "0");
    // The tint is clamped to 0..2, and text that is not a number reads 0.
    const std::pair<const char*, int> tints[] = {{"7", 2}, {"1", 1}, {"-3", 0}, {"abc", 0}, {"2", 2}};
    for (const auto& [sent, stored] : tints) {
        EXPECT_EQ(dispatchBridgeCall("aiGlowTint", {sent}), "1");
        EXPECT_EQ(edgeGlowState().tint.load(), stored) << sent;
    }
    // Starts disarmed so conversation mode reads off before the toggle.
    smartModeInstance().disarm();
    EXPECT_EQ(dispatchBridgeCall("aiConvOn", {}), "0");
    EXPECT_EQ(dispatchBridgeCall("aiConvToggle", {}), "1");
    EXPECT_EQ(dispatchBridgeCall("aiConvOn", {}), "1");
    smartModeInstance().armed = true;
    EXPECT_EQ(dispatchBridgeCall("aiArmed", {}), "1");
    EXPECT_EQ(dispatchBridgeCall("aiDisarm", {}), "1");
    // Disarming also turns conversation mode off, as the next check shows.
    EXPECT_EQ(dispatchBridgeCall("aiArmed", {}), "0");
    EXPECT_EQ(dispatchBridgeCall("aiConvOn", {}), "0");
}

TEST(CommandRoutes, OpenAndRevealAcceptOnlySafeTargets) {
    const std::string base = "http://example.com/";
    // Pads the base with 'a' to exactly n characters; n must be at least the base's 19, so 2083 is
    // the longest length accepted and 2084 is refused.
    auto ofLength = [&](std::size_t n) { return base + std::string(n - base.size(), 'a'); };
    const std::pair<std::string, bool> urls[] = {
        {"https://example.org", true},
        {"http://example.org/a?b=%22c%22&d=e#f", true},
        {ofLength(995), true},
        {ofLength(1000), true},
        {ofLength(2083), true},
        {ofLength(2084), false},
        {ofLength(65536), false},
        {"HTTPS://example.org", false},
        {"file:///C:/x", false},
        {"javascript:alert(1)", false},
        {"", false},
        {" https://x", false},
        {"http://example.com/a\" & winver.exe & \"", false},
        {"http://example.com/a\nhttp://second.example/", false},
        {"http://example.com/a b", false},
        {"http://example.com\\..\\x", false},
        {"http://example.com/\t", false},
        {"http://example.com/\x7f", false},
        {"http://example.com/caf\xC3\xA9", false},
    };
    for (const auto& [url, ok] : urls) {
        EXPECT_EQ(isOpenableUrl(url), ok) << url.substr(0, 60);
        // The command says when it refused; the host build opens nothing.
        EXPECT_EQ(dispatchBridgeCall("openURL", {url}), ok ? "" : R"({"error":"bad_url"})") << url.substr(0, 60);
    }
    // Only absolute paths starting with a drive letter pass; UNC, device and relative forms,
    // quotes and the NUL device are refused.
    const std::pair<const char*, bool> paths[] = {
        {"C:\\Users\\a.txt", true}, {"D:/x", true},           {"\\\\server\\share", false}, {"\\\\", false},
        {"C:", false},              {"relative\\x", false},   {"C:x", false},                 {"", false},
        {"C:\\a\"b", false},        {"\\", false},           {"\\\\?\\unix\\home", false},   {"\\\\.\\C:\\x", false},
        {"C:\\x\\NUL", false},      {"//server/share/x", false}};
    for (const auto& [path, ok] : paths) EXPECT_EQ(isRevealablePath(path), ok) << path;
}

// Granting consent does not arm the assistant, and an idle session reports no running session and
// no error.
TEST(AssistantCalls, ConsentIsGrantedAndTheIdleLiveSessionReadsAsOff) {
    test::ScopedAppData data;
    EXPECT_FALSE(loadAssistantSettings().consented);
    grantAssistantConsent();
    EXPECT_TRUE(loadAssistantSettings().consented);
    EXPECT_FALSE(smartModeInstance().armed);
    EXPECT_EQ(dispatchBridgeCall("aiRunning", {}), "0");
    EXPECT_EQ(dispatchBridgeCall("aiLastError", {}), "");
}

// Only the user's "Screen and microphone" switch grants consent: arming
// through the page never does.
TEST(AssistantCalls, ArmingThroughThePageNeedsTheUsersSwitchAndAnswersOne) {
    test::ScopedAppData data;
    // Without the switch, aiArm answers no_consent and leaves consent unset.
    EXPECT_EQ(dispatchBridgeCall("aiArm", {}), "no_consent");
    EXPECT_FALSE(loadAssistantSettings().consented);
    EXPECT_EQ(dispatchBridgeCall("aiArmed", {}), "0");
    EXPECT_EQ(dispatchBridgeCall("settingSet", {"screen_mic_consent", "1"}), "0");
    EXPECT_EQ(dispatchBridgeCall("aiArm", {}), "1");
    EXPECT_EQ(dispatchBridgeCall("aiArmed", {}), "1");
    EXPECT_EQ(dispatchBridgeCall("aiDisarm", {}), "1");
    EXPECT_EQ(dispatchBridgeCall("aiArmed", {}), "0");
    // Disarming also stops the hold watcher.
    EXPECT_FALSE(smartModeInstance().hold.watching());
}

}  // namespace
}  // namespace tamsel
