// The assistant's hooks into the application: which command each runs, and
// how each reply is worded.
#include <gtest/gtest.h>

#include "app/app_hooks.h"
#include "app/bridge.h"
#include "app/scoped_bridge.h"

namespace tamsel {
namespace {

// One case: the command's raw reply, and the sentence the wording function should make of it.
struct Wording {
    const char* reply;
    const char* said;
};

TEST(AppHooks, QuickScanWording) {
    // Empty, unparseable, non-object or error-carrying replies give an empty sentence, even when
    // error is null. Otherwise an array detections field is counted, and a missing or non-array
    // one means no threats. One detection is singular, more are plural.
    const Wording cases[] = {
        {"", ""},
        {"not json", ""},
        {"[1,2]", ""},
        {R"({"error":"scan_unavailable","code":-2})", ""},
        {R"({"detections":[],"error":null})", ""},
        {R"({"defender":{}})", "no threats found"},
        {R"({"detections":[]})", "no threats found"},
        {R"({"detections":"none"})", "no threats found"},
        {R"({"detections":[{"name":"x"}]})", "1 threat found"},
        {R"({"detections":[{},{}]})", "2 threats found"},
        {R"({"detections":[1,2,3]})", "3 threats found"},
        {R"({"error":"native_exception"})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(wordQuickScan(c.reply), c.said) << c.reply;
}

TEST(AppHooks, CleanupWording) {
    // Sizes use 1024-based units. 1073741824 bytes is exactly 1 GB and shows one decimal, while
    // 1073741823 falls just under and rounds to 1024 MB. 629146 bytes is about 0.6 MB and rounds
    // to 1 MB, and 2.5e9 bytes is about 2.33 GB, shown as 2.3. Only an empty reply gives an empty
    // sentence; zero, negative, string, missing or unparseable amounts all say nothing is left.
    const Wording cases[] = {
        {"", ""},
        {R"({"freedBytes":1073741824})", "freed 1.0 GB of junk"},
        {R"({"freedBytes":1073741823})", "freed 1024 MB of junk"},
        {R"({"freedBytes":1610612736})", "freed 1.5 GB of junk"},
        {R"({"freedBytes":629146})", "freed 1 MB of junk"},
        {R"({"freedBytes":2.5e9})", "freed 2.3 GB of junk"},
        {R"({"freedBytes":0})", "nothing left to clear"},
        {R"({"freedBytes":-5})", "nothing left to clear"},
        {R"({"freedBytes":"1073741824"})", "nothing left to clear"},
        {R"({"other":1})", "nothing left to clear"},
        {"[1]", "nothing left to clear"},
        {"garbage", "nothing left to clear"},
        {R"({"error":"native_exception"})", "nothing left to clear"},
    };
    for (const auto& c : cases) EXPECT_EQ(wordCleanup(c.reply), c.said) << c.reply;
}

TEST(AppHooks, OptimizeStartupAndPresetWording) {
    // Only the reply "0" counts as applied. Any other non-empty reply, including an error object,
    // is a failure, and an empty reply gives nothing.
    EXPECT_EQ(wordOptimize("0", true), "applied the aggressive boost");
    EXPECT_EQ(wordOptimize("0", false), "applied the performance boost");
    EXPECT_EQ(wordOptimize("2", true), "couldn't apply the boost");
    EXPECT_EQ(wordOptimize("", true), "");
    EXPECT_EQ(wordOptimize(R"({"error":"native_exception"})", false), "couldn't apply the boost");

    const char* tail = " programs start with Windows; open Startup Manager to pick";
    EXPECT_EQ(wordStartupTrim(""), "");
    // The count is the length of the reply array; a non-array reply counts as 0, and only an empty
    // reply gives nothing.
    EXPECT_EQ(wordStartupTrim("[]"), std::string("0") + tail);
    EXPECT_EQ(wordStartupTrim(R"([{"name":"a"}])"), std::string("1") + tail);
    EXPECT_EQ(wordStartupTrim(R"([1,2,3])"), std::string("3") + tail);
    EXPECT_EQ(wordStartupTrim(R"({"error":"native_exception"})"), std::string("0") + tail);

    // Only the reply "1" counts for a preset, and every other reply gives an empty sentence.
    EXPECT_EQ(wordPreset("1", "gaming"), "applied the gaming preset");
    EXPECT_EQ(wordPreset("0", "gaming"), "");
    EXPECT_EQ(wordPreset("", "gaming"), "");
    EXPECT_EQ(wordPreset(R"({"error":"native_exception"})", "gaming"), "");
}

TEST(AppHooks, EachHookRunsItsCommand) {
    std::vector<std::pair<std::string, std::vector<std::string>>> ran;
    std::string reply;
    // makeAppToolHooks wraps a single dispatcher. Each slot runs a fixed command and words its
    // reply, while call forwards the name and arguments unchanged.
    AppToolHooks h = makeAppToolHooks([&](const std::string& name, const std::vector<std::string>& args) {
        ran.emplace_back(name, args);
        return reply;
    });
    using Call = std::pair<std::string, std::vector<std::string>>;

    reply = R"({"detections":[1]})";
    EXPECT_EQ(h.quickScan(), "1 threat found");
    reply = R"({"freedBytes":1073741824})";
    EXPECT_EQ(h.cleanup(), "freed 1.0 GB of junk");
    reply = "0";
    EXPECT_EQ(h.optimize(true), "applied the aggressive boost");
    EXPECT_EQ(h.optimize(false), "applied the performance boost");
    reply = "[]";
    EXPECT_EQ(h.startupTrim(), "0 programs start with Windows; open Startup Manager to pick");
    reply = "1";
    EXPECT_EQ(h.preset("balanced"), "applied the balanced preset");
    reply = "report text";
    EXPECT_EQ(h.diagnose(), "report text");
    reply = "anything";
    EXPECT_EQ(h.call("uiGo", {"apps"}), "anything");

    // Expected commands in order: cleanup sends one comma-joined category list, both optimize
    // calls send boost with "1", and the preset sends its name followed by "1".
    EXPECT_EQ(ran, (std::vector<Call>{
                       {"securityScan", {}},
                       {"cleanupRun", {"temp,brow,thumb,wu,shad"}},
                       {"boost", {"1"}},
                       {"boost", {"1"}},
                       {"startupList", {}},
                       {"tweakSet", {"balanced", "1"}},
                       {"pcReport", {}},
                       {"uiGo", {"apps"}},
                   }));
}

// The assistant reaches every page command through the generic hook, but
// never the account token, and it may only tighten its permission settings.
TEST(AppHooks, GenericCallKeepsTheTokenAndLooseningsFromTheAssistant) {
    std::vector<std::string> ran;
    std::string reply;
    AppToolHooks h = makeAppToolHooks([&](const std::string& name, const std::vector<std::string>& args) {
        ran.push_back(name + (args.empty() ? "" : ":" + args[0]));
        return reply;
    });
    const std::vector<std::vector<std::string>> loosenings = {
        {"careful_mode", "0"}, {"careful_mode", "false"}, {"careful_mode", "TRUE"}, {"careful_mode"},
        {"always_allow_send_email", "1"}, {"always_allow_shell", "yes"}, {"allow_file_deletion", "true"}};
    // Each loosening, including careful_mode with no value, is answered "2" without reaching the
    // dispatcher.
    for (const auto& args : loosenings) EXPECT_EQ(h.call("settingSet", args), "2") << args[0];
    EXPECT_TRUE(ran.empty()) << ran.front();
    reply = "0";
    const std::vector<std::vector<std::string>> tightenings = {
        {"careful_mode", "1"}, {"always_allow_send_email", "0"}, {"always_allow_shell", "no"},
        {"allow_file_deletion", "false"}, {"allow_file_deletion"}};
    // Tightenings reach the dispatcher and return its reply, and allow_file_deletion with no value
    // counts as a tightening.
    for (const auto& args : tightenings) EXPECT_EQ(h.call("settingSet", args), "0") << args[0];
    EXPECT_EQ(ran.size(), tightenings.size());
    ran.clear();
    // Unrelated keys and an empty argument list pass through to the dispatcher.
    EXPECT_EQ(h.call("settingSet", {"voice", "fish"}), "0");
    EXPECT_EQ(h.call("settingSet", {}), "0");

    reply = R"({"auth_token":"secret-token","careful_mode":true,"voice":"fish"})";
    // getSettings replies lose auth_token, and a reply that is not JSON becomes an empty string
    // rather than being passed on.
    EXPECT_EQ(h.call("getSettings", {}), R"({"careful_mode":true,"voice":"fish"})");
    reply = "not json secret-token";
    EXPECT_EQ(h.call("getSettings", {}), "");
    reply = R"({"auth_token":"secret-token"})";
    EXPECT_EQ(h.call("uiState", {}), reply);  // other replies pass as they are
    EXPECT_EQ(ran, (std::vector<std::string>{"settingSet:voice", "settingSet", "getSettings", "getSettings",
                                             "uiState"}));
}

TEST(AppHooks, WiredHooksGoThroughTheBridgeQueue) {
    std::vector<std::string> events;
    // The sink collects the events the bridge sends out.
    test::ScopedBridgeSink sink(BridgeSink{{}, [&](const std::string& e) {
                                               events.push_back(e);
                                               return true;
                                           }});
    // The dispatcher answers tweakSet with "1" only when its second argument is "1", and it throws
    // for securityScan.
    test::ScopedBridgeDispatcher dispatcher([](const std::string& name, const std::vector<std::string>& args) -> std::string {
        if (name == "tweakSet") return args.size() == 2 && args[1] == "1" ? "1" : "0";
        if (name == "securityScan") throw std::runtime_error("scan failed");
        return "";
    });
    test::ScopedAppToolHooks hooks;
    test::ScopedBridgeWorker worker;
    wireAssistantToApp();
    AppToolHooks h = appToolHooks();
    ASSERT_TRUE(h.preset);
    // A successful preset also sends exactly one refresh event.
    EXPECT_EQ(h.preset("game_mode"), "applied the game_mode preset");
    EXPECT_EQ(events, std::vector<std::string>{R"({"__tqev":"refresh"})"});
    EXPECT_EQ(h.quickScan(), "");
    // The thrown scan reaches the caller as an error object, which is why the scan wording above
    // gave an empty sentence.
    EXPECT_EQ(h.call("securityScan", {}), R"({"error":"native_exception"})");
    // An empty dispatcher reply gives an empty report.
    EXPECT_EQ(h.diagnose(), "");
    stopBridgeWorker();
    EXPECT_EQ(h.preset("game_mode"), "");  // a stopped bridge answers nothing
}

}  // namespace
}  // namespace tamsel
