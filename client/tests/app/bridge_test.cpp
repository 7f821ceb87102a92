// The page bridge: message parsing, the queue and its worker, synchronous
// calls from the assistant, and the reply and event texts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/bridge.h"
#include "app/commands.h"
#include "support/deep_json.h"
#include "support/log_file.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

// What the sink and the dispatcher saw, with waits bounded so that a broken
// bridge fails the test instead of hanging it.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<double, std::string>> replies;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;

    BridgeSink sink() {
        return BridgeSink{
            [this](double id, const std::string& result) {
                std::lock_guard lock(m);
                replies.emplace_back(id, result);
                cv.notify_all();
                return true;
            },
            [this](const std::string& event) {
                std::lock_guard lock(m);
                events.push_back(event);
                cv.notify_all();
                return true;
            }};
    }
    void recordCall(const std::string& name, const std::vector<std::string>& args) {
        std::lock_guard lock(m);
        calls.emplace_back(name, args);
    }
    bool waitReplies(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 60s, [&] { return replies.size() >= n; });
    }
};

// A command that holds the worker until the test lets it go; a test that
// leaves early on a failed assertion lets it go on the way out, so the
// fixture's stop never waits on it.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    void hold() {
        auto until = released;  // the Gate may be gone by the time it opens
        entered.set_value();
        until.wait();
    }
    void open() {
        if (!opened.exchange(true)) release.set_value();
    }
    ~Gate() { open(); }
    std::atomic<bool> opened{false};
};

class BridgeTest : public ::testing::Test {
protected:
    Recorder rec;

    void SetUp() override {
        setBridgeSink(rec.sink());
        setBridgeDispatcher([this](const std::string& name, const std::vector<std::string>& args) {
            rec.recordCall(name, args);
            if (dispatch) return dispatch(name, args);
            return "ok:" + name;
        });
        startBridgeWorker();
    }
    void TearDown() override {
        stopBridgeWorker();
        setBridgeDispatcher({});
        setBridgeSink({});
        setBridgeSyncTimeout(kBridgeSyncTimeout);
    }

    std::function<std::string(const std::string&, const std::vector<std::string>&)> dispatch;
};

TEST_F(BridgeTest, RepliesComeInOrderUnderTheirOwnNumbers) {
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"first","args":["a"]})");
    bridgeReceiveWebMessage(R"({"__tq":2,"name":"second","args":[]})");
    ASSERT_TRUE(rec.waitReplies(2));
    ASSERT_EQ(rec.replies.size(), 2u);
    EXPECT_EQ(rec.replies[0], (std::pair<double, std::string>{1, "ok:first"}));
    EXPECT_EQ(rec.replies[1], (std::pair<double, std::string>{2, "ok:second"}));
    EXPECT_EQ(bridgeReplyJson(7, "ok"), R"({"__tq":7.0,"result":"ok"})");
    EXPECT_EQ(bridgeReplyJson(2.5, R"({"a":1})"), R"({"__tq":2.5,"result":"{\"a\":1}"})");
}

TEST_F(BridgeTest, MessagesBecomeJobsOrAreDropped) {
    struct Case {
        const char* message;
        bool queued;
        double id;
        std::string name;
        std::vector<std::string> args;
    };
    // Nested deeper than any message of the page: dropped as text that is not JSON.
    const std::string deep65 = R"({"__tq":7,"name":"deep","args":)" + test::nestedArrays(64) + "}";
    const std::string deep8000 = R"({"__tq":8,"name":"deep","args":)" + test::nestedArrays(7999) + "}";
    const std::string deepest = R"({"__tq":9,"name":"deep","args":)" + test::nestedArrays(63) + "}";
    const Case cases[] = {
        {deep65.c_str(), false, 0, "", {}},
        {deep8000.c_str(), false, 0, "", {}},
        {deepest.c_str(), true, 9, "deep", {""}},
        {R"("just text")", true, 0, "", {}},
        {R"([1,2,3])", true, 0, "", {}},
        {R"({"args":["x"]})", true, 0, "", {"x"}},
        {R"({"__tq":3,"name":"n","args":[1,"b",null,{"k":1},true]})", true, 3, "n", {"", "b", "", "", ""}},
        {R"({"__tq":4.5,"name":5,"args":"notalist"})", true, 4.5, "", {}},
        {R"({"__tq":18446744073709551615,"name":"big"})", true, 18446744073709551615.0, "big", {}},
        {R"({"__tq":"5","name":"stringNumber"})", false, 0, "", {}},
        {R"({"__tq":null,"name":"nullNumber"})", false, 0, "", {}},
        {R"({"__tq":1,"name":"torn")", false, 0, "", {}},
        {"", false, 0, "", {}},
        {"{\"__tq\":9,\"name\":\"bad\xff\"}", false, 0, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::size_t before;
        {
            std::lock_guard lock(rec.m);
            before = rec.replies.size();
            rec.calls.clear();
        }
        bridgeReceiveWebMessage(c.message);
        // A marker behind the message shows that the queue has moved past it.
        bridgeReceiveWebMessage(R"({"__tq":-1,"name":"marker"})");
        std::size_t expected = before + (c.queued ? 2 : 1);
        ASSERT_TRUE(rec.waitReplies(expected));
        std::lock_guard lock(rec.m);
        ASSERT_EQ(rec.replies.size(), expected);
        if (c.queued) {
            ASSERT_EQ(rec.calls.size(), 2u);
            EXPECT_EQ(rec.calls[0].first, c.name);
            EXPECT_EQ(rec.calls[0].second, c.args);
            EXPECT_EQ(rec.replies[before].first, c.id);
        } else {
            ASSERT_EQ(rec.calls.size(), 1u);
        }
        EXPECT_EQ(rec.calls.back().first, "marker");
    }
}

TEST_F(BridgeTest, UnknownCommandsFromThePageAnswerEmpty) {
    setBridgeDispatcher({});  // the real command table
    bridgeReceiveWebMessage(R"("plain")");
    bridgeReceiveWebMessage(R"({"__tq":2,"name":"noSuchCommand"})");
    bridgeReceiveWebMessage(R"({"__tq":3,"name":"getsettings"})");
    ASSERT_TRUE(rec.waitReplies(3));
    EXPECT_EQ(rec.replies[0], (std::pair<double, std::string>{0, ""}));
    EXPECT_EQ(rec.replies[1], (std::pair<double, std::string>{2, ""}));
    EXPECT_EQ(rec.replies[2], (std::pair<double, std::string>{3, ""}));
}

TEST_F(BridgeTest, AThrowingHandlerAnswersTheFixedErrorAndTheWorkerGoesOn) {
    test::ScopedLog log;
    dispatch = [](const std::string& name, const std::vector<std::string>&) -> std::string {
        if (name == "throwsStd") throw std::runtime_error("boom");
        if (name == "throwsInt") throw 42;
        return "fine";
    };
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"throwsStd"})");
    bridgeReceiveWebMessage(R"({"__tq":2,"name":"throwsInt"})");
    bridgeReceiveWebMessage(R"({"__tq":3,"name":"after"})");
    ASSERT_TRUE(rec.waitReplies(3));
    EXPECT_EQ(rec.replies[0].second, R"({"error":"native_exception"})");
    EXPECT_EQ(rec.replies[0].second.size(), 28u);
    EXPECT_EQ(rec.replies[1].second, R"({"error":"native_exception"})");
    EXPECT_EQ(rec.replies[2].second, "fine");
    EXPECT_EQ(callBridgeSync("throwsStd", {}), R"({"error":"native_exception"})");
    // One line for each throw, naming the command and what was thrown.
    EXPECT_EQ(log.linesWith({"bridge: command throwsStd threw; answered native_exception; caught an exception: boom"})
                  .size(),
              2u);
    EXPECT_EQ(log.linesWith({"bridge: command throwsInt threw", "an exception of unknown type"}).size(), 1u);
    EXPECT_EQ(log.linesWith({"after"}).size(), 0u);
}

// The page's call goes the whole way: parsed, queued, taken by the worker,
// found in the command table and run by its row, whose handler throws.
TEST_F(BridgeTest, ARowWhoseHandlerThrowsLeavesOneLineNamingIt) {
    test::ScopedLog log;
    std::vector<CommandRow> table = commandTable();
    for (CommandRow& row : table)
        if (row.name == "uninstList")
            row.op = [](const CommandArgs&) -> CommandOutcome { throw std::out_of_range("registry view"); };
    dispatch = [&table](const std::string& name, const std::vector<std::string>& args) {
        return dispatchCommand(table, name, args);
    };
    bridgeReceiveWebMessage(R"({"__tq":7,"name":"uninstList","args":[]})");
    ASSERT_TRUE(rec.waitReplies(1));
    EXPECT_EQ(rec.replies[0], (std::pair<double, std::string>{7, R"({"error":"native_exception"})"}));
    std::vector<std::string> lines = log.linesWith({"uninstList"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] bridge: command uninstList threw; answered native_exception; caught an exception: "
                            "registry view"),
              std::string::npos)
        << lines[0];
}

TEST_F(BridgeTest, SyncCallsOfStateChangingCommandsRefreshThePageAndPageCallsDoNot) {
    for (const char* name : {"settingSet", "autoSet", "tweakSet", "tweakReset", "startupSet"}) {
        SCOPED_TRACE(name);
        {
            std::lock_guard lock(rec.m);
            rec.events.clear();
        }
        EXPECT_EQ(callBridgeSync(name, {"k", "v"}), std::string("ok:") + name);
        std::lock_guard lock(rec.m);
        ASSERT_EQ(rec.events, std::vector<std::string>{R"({"__tqev":"refresh"})"});
        EXPECT_EQ(rec.calls.back().second, (std::vector<std::string>{"k", "v"}));
    }
    {
        std::lock_guard lock(rec.m);
        rec.events.clear();
    }
    EXPECT_EQ(callBridgeSync("getSettings", {}), "ok:getSettings");
    EXPECT_EQ(callBridgeSync("SettingSet", {}), "ok:SettingSet");
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"settingSet","args":["k","v"]})");
    ASSERT_TRUE(rec.waitReplies(1));
    std::lock_guard lock(rec.m);
    EXPECT_TRUE(rec.events.empty());
    // A synchronous call is answered to its caller, never posted to the page.
    EXPECT_EQ(rec.replies.size(), 1u);
}

TEST_F(BridgeTest, ASyncCallThatTimesOutAnswersEmptyWithoutRefresh) {
    setBridgeSyncTimeout(100ms);
    Gate gate;
    // Set once: the worker may still be inside it when the test goes on.
    dispatch = [&](const std::string& name, const std::vector<std::string>&) {
        if (name != "settingSet") return "ok:" + name;
        gate.hold();
        return std::string("late");
    };
    // Empty while the command is still held: the answer came from the timeout.
    EXPECT_EQ(callBridgeSync("settingSet", {"k", "v"}), "");
    gate.open();
    // The late result lands in the shared record; the next call still works,
    // given the usual time (a loaded machine can take more than the short one).
    setBridgeSyncTimeout(kBridgeSyncTimeout);
    EXPECT_EQ(callBridgeSync("next", {}), "ok:next");
    std::lock_guard lock(rec.m);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(BridgeTest, StoppingReleasesQueuedSyncCallersAtOnceAndDropsPageJobs) {
    Gate gate;
    dispatch = [&](const std::string& name, const std::vector<std::string>&) {
        if (name == "long") gate.hold();
        return std::string("ran");
    };
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"long"})");
    ASSERT_EQ(gate.entered.get_future().wait_for(60s), std::future_status::ready);
    bridgeReceiveWebMessage(R"({"__tq":2,"name":"pageQueued"})");
    auto waiting = std::async(std::launch::async, [] { return callBridgeSync("settingSet", {"k", "v"}); });
    for (auto end = std::chrono::steady_clock::now() + 30s;
         bridgeQueueLength() < 2 && std::chrono::steady_clock::now() < end;)
        std::this_thread::yield();
    ASSERT_EQ(bridgeQueueLength(), 2u) << "the synchronous call never reached the queue";

    auto stopping = std::async(std::launch::async, [] { stopBridgeWorker(); });
    // Released while the long command still holds the worker.
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "");
    gate.open();
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);

    // With no worker a call is answered at once, never left to its timeout.
    setBridgeSyncTimeout(1h);
    auto afterStop = std::async(std::launch::async, [] { return callBridgeSync("settingSet", {"k", "v"}); });
    ASSERT_EQ(afterStop.wait_for(60s), std::future_status::ready) << "a call after the stop waits for a worker";
    EXPECT_EQ(afterStop.get(), "");

    std::lock_guard lock(rec.m);
    ASSERT_EQ(rec.calls.size(), 1u);  // nothing queued ever ran
    EXPECT_EQ(rec.replies, (std::vector<std::pair<double, std::string>>{{1, "ran"}}));
    EXPECT_TRUE(rec.events.empty());
}

// Hidden danger: large messages behind a busy worker grow the process
// without bound.
TEST_F(BridgeTest, TheQueueIsBoundedByBytesAndRefusesPastItWithAnErrorReply) {
    Gate gate;
    dispatch = [&](const std::string& name, const std::vector<std::string>& args) {
        if (name == "long") gate.hold();
        return name + ":" + std::to_string(args.empty() ? 0 : args[0].size());
    };
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"long"})");
    ASSERT_EQ(gate.entered.get_future().wait_for(60s), std::future_status::ready);
    const std::string big(std::size_t{8} << 20, 'x');
    auto message = [&](int id, const std::string& arg) {
        return R"({"__tq":)" + std::to_string(id) + R"(,"name":"big","args":[")" + arg + R"("]})";
    };
    // Each queued message tells its caller that the answer comes later.
    for (int id = 2; id <= 8; ++id) EXPECT_TRUE(bridgeReceiveWebMessage(message(id, big)));
    EXPECT_EQ(bridgeQueueLength(), 7u);
    // The eighth would take the queue past 64 MiB: refused at once, while the
    // worker is still held, and nothing queued changes.
    EXPECT_FALSE(bridgeReceiveWebMessage(message(9, big))) << "answered already";
    ASSERT_TRUE(rec.waitReplies(1));
    {
        std::lock_guard lock(rec.m);
        EXPECT_EQ(rec.replies, (std::vector<std::pair<double, std::string>>{{9, std::string(kQueueFullResult)}}));
    }
    EXPECT_EQ(bridgeQueueLength(), 7u);
    EXPECT_TRUE(bridgeReceiveWebMessage(message(10, "small")));  // still fits
    EXPECT_EQ(bridgeQueueLength(), 8u);
    gate.open();
    ASSERT_TRUE(rec.waitReplies(10));
    std::lock_guard lock(rec.m);
    std::vector<double> ids;
    for (const auto& [id, result] : rec.replies) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<double>{9, 1, 2, 3, 4, 5, 6, 7, 8, 10}));
    EXPECT_EQ(rec.replies.back().second, "big:5");
    EXPECT_EQ(rec.calls.size(), 9u);  // the refused message never ran
}

// Hidden danger: thousands of listings a closed page asked for delay the
// next page's first answer.
TEST_F(BridgeTest, JobsOfAPageThatWentAwayAreDroppedNotRun) {
    Gate gate;
    dispatch = [&](const std::string& name, const std::vector<std::string>&) {
        if (name == "long") gate.hold();
        return std::string("ran:") + name;
    };
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"long"})");
    ASSERT_EQ(gate.entered.get_future().wait_for(60s), std::future_status::ready);
    for (int id = 2; id <= 4001; ++id)
        bridgeReceiveWebMessage(R"({"__tq":)" + std::to_string(id) + R"(,"name":"listing"})");
    auto sync = std::async(std::launch::async, [] { return callBridgeSync("assistantCall", {}); });
    for (auto end = std::chrono::steady_clock::now() + 30s;
         bridgeQueueLength() < 4001 && std::chrono::steady_clock::now() < end;)
        std::this_thread::yield();
    ASSERT_EQ(bridgeQueueLength(), 4001u);
    bridgePageChanged();  // the page closed; another connects
    EXPECT_EQ(bridgeQueueLength(), 1u);  // the assistant's call stays
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"first"})");
    gate.open();
    ASSERT_EQ(sync.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(sync.get(), "ran:assistantCall");
    ASSERT_TRUE(rec.waitReplies(1));
    std::lock_guard lock(rec.m);
    // The running command's reply was for the page that went away.
    EXPECT_EQ(rec.replies, (std::vector<std::pair<double, std::string>>{{1, "ran:first"}}));
    std::vector<std::string> ran;
    for (const auto& call : rec.calls) ran.push_back(call.first);
    EXPECT_EQ(ran, (std::vector<std::string>{"long", "assistantCall", "first"}));
}

TEST_F(BridgeTest, ABoundedStopLeavesARunningCommandBehindAndAFreshWorkerAlone) {
    // Idle: the worker ends at once and is joined.
    EXPECT_TRUE(stopBridgeWorkerWithin(60s));
    startBridgeWorker();

    Gate gate;
    std::mutex threadsMutex;
    std::set<std::thread::id> nextThreads;
    dispatch = [&](const std::string& name, const std::vector<std::string>&) {
        if (name == "long") gate.hold();
        std::lock_guard lock(threadsMutex);
        if (name == "next") nextThreads.insert(std::this_thread::get_id());
        return std::string("ran");
    };
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"long"})");
    ASSERT_EQ(gate.entered.get_future().wait_for(60s), std::future_status::ready);
    // The command outlasts the wait: the stopper gives up on it, and names it.
    std::string stillRunning = "none";
    EXPECT_FALSE(stopBridgeWorkerWithin(50ms, &stillRunning));
    EXPECT_EQ(stillRunning, "long");

    // A new worker takes the jobs from here; the old one, once its command
    // returns, takes none of them.
    startBridgeWorker();
    gate.open();
    for (int i = 2; i <= 41; ++i) bridgeReceiveWebMessage(R"({"__tq":)" + std::to_string(i) + R"(,"name":"next"})");
    ASSERT_TRUE(rec.waitReplies(41));
    std::lock_guard lock(threadsMutex);
    EXPECT_EQ(nextThreads.size(), 1u) << "the left-behind worker took jobs of the new one";
}

TEST_F(BridgeTest, ASyncCallFromACommandRunsInlineOnTheWorker) {
    // A wait on its own queue would end in this timeout and answer "outer()".
    setBridgeSyncTimeout(3s);
    dispatch = [](const std::string& name, const std::vector<std::string>& args) -> std::string {
        if (name == "outer") return "outer(" + callBridgeSync("settingSet", {"k"}) + ")";
        return name + ":" + (args.empty() ? "" : args[0]);
    };
    bridgeReceiveWebMessage(R"({"__tq":5,"name":"outer"})");
    ASSERT_TRUE(rec.waitReplies(1));
    std::lock_guard lock(rec.m);
    EXPECT_EQ(rec.replies[0], (std::pair<double, std::string>{5, "outer(settingSet:k)"}));
    EXPECT_EQ(rec.events, std::vector<std::string>{R"({"__tqev":"refresh"})"});
}

TEST_F(BridgeTest, InvalidUtf8InRepliesAndEventsIsReplaced) {
    EXPECT_EQ(bridgeReplyJson(1, "a\xff" "b"), "{\"__tq\":1.0,\"result\":\"a\xEF\xBF\xBD" "b\"}");
    postPageEvent(nlohmann::json{{"__tqev", "go"}, {"screen", "x\xC3"}});
    std::lock_guard lock(rec.m);
    EXPECT_EQ(rec.events, std::vector<std::string>{"{\"__tqev\":\"go\",\"screen\":\"x\xEF\xBF\xBD\"}"});
}

TEST_F(BridgeTest, ASinkThatThrowsLosesOnlyItsMessage) {
    test::ScopedLog log;
    std::atomic<int> calls{0};
    setBridgeSink(BridgeSink{[&](double, const std::string&) -> bool {
                                 if (calls++ == 0) throw std::runtime_error("window gone");
                                 return true;
                             },
                             [](const std::string&) -> bool { throw std::runtime_error("gone"); }});
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"a"})");
    postPageEvent(nlohmann::json{{"__tqev", "refresh"}});
    EXPECT_EQ(callBridgeSync("b", {}), "ok:b");  // the worker survived the first reply
    bridgeReceiveWebMessage(R"({"__tq":2,"name":"c"})");
    // One worker takes the jobs in order: once a later call is answered, the
    // reply to "c" has gone to the sink.
    EXPECT_EQ(callBridgeSync("d", {}), "ok:d");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(log.linesWith({"a reply could not be handed to the page; it is lost", "window gone"}).size(), 1u);
    EXPECT_EQ(log.linesWith({"an event could not be handed to the page; it is lost", "gone"}).size(), 1u);
}

TEST_F(BridgeTest, UpdateProgressIsAnsweredWhileTheWorkerHoldsASlowCommand) {
    Gate gate;
    dispatch = [&](const std::string& name, const std::vector<std::string>&) {
        if (name == "updateDownload") gate.hold();
        return "ran:" + name;
    };
    bridgeReceiveWebMessage(R"({"__tq":1,"name":"updateDownload","args":["https://u/x.exe"]})");
    ASSERT_EQ(gate.entered.get_future().wait_for(60s), std::future_status::ready);
    bridgeReceiveWebMessage(R"({"__tq":2,"name":"updateProgress","args":[]})");
    ASSERT_TRUE(rec.waitReplies(1));
    // Rows without the flag still wait their turn behind the download.
    bridgeReceiveWebMessage(R"({"__tq":3,"name":"updateApply","args":["C:\\x.exe"]})");
    bridgeReceiveWebMessage(R"({"__tq":4,"name":"getSettings","args":[]})");
    EXPECT_EQ(bridgeQueueLength(), 2u);
    {
        std::lock_guard lock(rec.m);
        EXPECT_EQ(rec.replies, (std::vector<std::pair<double, std::string>>{{2, "ran:updateProgress"}}));
    }
    gate.open();
    ASSERT_TRUE(rec.waitReplies(4));
    std::lock_guard lock(rec.m);
    EXPECT_EQ(rec.replies, (std::vector<std::pair<double, std::string>>{{2, "ran:updateProgress"},
                                                                         {1, "ran:updateDownload"},
                                                                         {3, "ran:updateApply"},
                                                                         {4, "ran:getSettings"}}));
}

TEST(BridgeScript, TheEmbeddedTextIsTheScriptFile) {
    const char* source = std::getenv("TAMSEL_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "TAMSEL_SOURCE_DIR is not set (run the tests through ctest)";
    std::ifstream in(std::string(source) + "/client/src/app/bridge.js", std::ios::binary);
    if (!in) GTEST_SKIP() << "bridge.js is not reachable from this test run";
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(bridgeScriptText(), text.str());
    EXPECT_NE(bridgeScriptText().find("window.tamselCall"), std::string_view::npos);
}

}  // namespace
}  // namespace tamsel
