// One spoken request from the clip to the final state, against fakes of the
// service, the screen, the player, the voice, the clock and the indicators.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <regex>
#include <thread>

#include "agent/journal.h"
#include "agent/tools.h"
#include "assistant/agent_reply.h"
#include "assistant/endpoints.h"
#include "assistant/goodbye.h"
#include "assistant/history.h"
#include "assistant/speech.h"
#include "assistant/voice_task.h"
#include "overlay/status_hud.h"
#include "listen_fakes.h"
#include "voice_fakes.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::replyJson;
using test::VoiceWorld;

// A tool that counts its calls; registered once for the process.
std::atomic<int>& countedCalls() {
    // A function-local static, so every test reads and resets the same counter; tests that check
    // it set it to 0 first, because other tests run the tool too.
    static std::atomic<int> calls{0};
    return calls;
}
// The registry is shared by the whole process. The static's initializer runs once, even across
// threads, so calling this from each test adds "test.count" only once.
void registerCountedTool() {
    static bool once = [] {
        // The handler only bumps the counter and reports success with the detail "counted", which
        // is what a later request's step_results carries back.
        ToolRegistry::add({"test.count", 0, false, "", [](const json&) {
                               ++countedCalls();
                               return ToolResult{true, "counted", "", false};
                           }});
        return true;
    }();
    (void)once;
}
// A plan step that runs "test.count" with no arguments. The "say" key is left out when say is
// empty, so such a step speaks no line and leaves none for the history.
json countedStep(const std::string& say = "") {
    json step = {{"tool", "test.count"}, {"args", json::object()}};
    if (!say.empty()) step["say"] = say;
    return step;
}

// The last "state ..." event is the task's final state. An empty string means no state was ever
// shown.
std::string lastState(test::VoiceLog& log) {
    auto states = log.starting("state ");
    return states.empty() ? "" : states.back();
}

// The size limit lies between 7999 and 8000 bytes. A clip that is too short shows "state idle" for
// push-to-talk but shows nothing in a conversation turn. Either way, it opens no session and sends
// no request.
TEST(VoiceTask, ClipSizeAndSourceDecideWhetherATaskStarts) {
    struct Case {
        std::size_t bytes;
        bool conversation;
        bool starts;
        const char* firstState;  // "" when no state is shown
    };
    const Case cases[] = {
        {7999, false, false, "state idle"},
        {7999, true, false, ""},
        {8000, false, true, "state thinking"},
        {8000, true, true, "state thinking"},
    };
    // A fresh world per case resets the session, the settings, the log and the service's request
    // log. Without it, the second case would reuse the first case's session and count its
    // requests.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.conversation ? " conversation" : " push-to-talk"));
        VoiceWorld world;
        world.runTask(c.conversation, c.bytes);
        auto states = world.log.starting("state ");
        // An empty firstState means the case expects no state event at all.
        if (*c.firstState) {
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(states.front(), c.firstState);
        } else {
            EXPECT_TRUE(states.empty());
        }
        EXPECT_EQ(world.service.requests("/v1/agent").size(), c.starts ? 1u : 0u);
        EXPECT_EQ(world.service.requests("/v1/session/start").size(), c.starts ? 1u : 0u);
        // Only a started task reaches the world's default agent reply ("on it", done), so only it
        // ends in "state done".
        if (c.starts) {
            EXPECT_EQ(lastState(world.log), "state done");
        }
    }
}

// While one task is busy, a second clip is dropped, not queued: after the release only one agent
// request exists.
TEST(VoiceTask, AClipWhileATaskRunsIsDropped) {
    VoiceWorld world;
    // The held reply keeps the first task inside its request until the test releases it.
    world.service.script("/v1/agent", {test::heldReply({{"say", "first"}, {"done", true}})});
    smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(9000, 1), false);
    // Without this wait, the second clip could arrive after the first task had already ended and
    // would then start a task of its own.
    ASSERT_TRUE(world.service.waitHeld());
    smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(9000, 2), false);
    world.service.releaseHeld();
    ASSERT_TRUE(VoiceWorld::waitIdle());
    auto agent = world.service.requests("/v1/agent");
    ASSERT_EQ(agent.size(), 1u);
    // The clips differ only in their byte value (1 and 2). Decoding the sent audio to 9000 bytes
    // of 1 shows it was the first clip that went out.
    EXPECT_EQ(base64Decode(agent[0].body.value("audio_wav_b64", "")), std::string(9000, '\1'));
}

TEST(VoiceTask, WithoutASignInNothingIsSentAndTheOfflineLineIsSaid) {
    VoiceWorld world;
    world.hasVoice = true;
    // An empty account token counts as signed out. Not even a session start may be sent, which the
    // empty request log below checks.
    ASSERT_EQ(settingSet("auth_token", ""), 0);
    world.runTask();
    EXPECT_TRUE(world.service.requests().empty());
    EXPECT_EQ(world.log.starting("voice "), std::vector<std::string>{std::string("voice ") + kOfflineLine});
    EXPECT_EQ(lastState(world.log), "state done offline");
}

// The acknowledgement clips take turns through the list and wrap around. The ack counter is
// process-wide and is reset only by resetVoiceSession, which runs when a world begins and ends.
TEST(VoiceTask, AcknowledgementClipsTakeTurnsAcrossTasks) {
    VoiceWorld world;
    {
        VoiceSessionContext& ctx = voiceSessionInstance();
        auto l = ctx.state.lock();
        // The three sizes differ, so each "play <size>" event names its clip. The "play 10" prefix
        // matches all three and nothing else in the log.
        l->ackClips = {PcmBytes(1000, 1), PcmBytes(1002, 2), PcmBytes(1004, 3)};
    }
    for (int task = 0; task < 4; ++task) {
        world.runTask();
        // The clip plays on a thread of its own: wait for it before the next task.
        ASSERT_TRUE(test::pollUntil([&] { return world.log.starting("play 10").size() == std::size_t(task + 1); }));
    }
    // Four tasks over three clips: the fourth wraps back to the first, 1000.
    EXPECT_EQ(world.log.starting("play 10"),
              (std::vector<std::string>{"play 1000", "play 1002", "play 1004", "play 1000"}));
}

// The first task makes the conversation id. A later conversation turn in the same world sends the
// same id, because nothing between the two tasks resets the session record.
TEST(VoiceTask, OneConversationIdIsMadeAndKept) {
    VoiceWorld world;
    world.runTask();
    world.runTask(true);
    auto agent = world.service.requests("/v1/agent");
    ASSERT_EQ(agent.size(), 2u);
    const std::string id = agent[0].body.value("conversation_id", "");
    // The id is "smart-" followed by exactly 12 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(id, std::regex("smart-[0-9a-f]{12}"))) << id;
    EXPECT_EQ(agent[1].body.value("conversation_id", ""), id);
}

// An "unauthorized" reply makes the task start a new session once and repeat the request. A second
// refusal is not retried.
TEST(VoiceTask, AnUnauthorizedReplyRenewsTheSessionOnce) {
    registerCountedTool();
    struct Case {
        int refusals;
        std::size_t sessions, agents;
        const char* finalState;
    };
    // With one refusal, the repeat gets the world's default reply and ends "done". With two, both
    // requests are refused and the task ends "done unauthorized". Both cases make exactly two
    // session starts and two agent requests.
    const Case cases[] = {{1, 2, 2, "state done"}, {2, 2, 2, "state done unauthorized"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        VoiceWorld world;
        world.service.script("/v1/session/start",
                             {replyJson({{"token", "sess-1"}}), replyJson({{"token", "sess-2"}})});
        std::vector<FakeReply> agent;
        // Only the refusals are scripted. Once they are used up, /v1/agent falls back to the
        // world's default ("on it", done).
        for (int i = 0; i < c.refusals; ++i) agent.push_back(replyJson({{"error", "unauthorized"}}));
        // The tool list of a repeat is read again: a tool added meanwhile is in it.
        agent.front().before = [] {
            // The tool is added as the first request reaches the service, after that request's
            // tool list was built. It can appear only in the repeat, which proves the list is
            // built again. The static keeps it from being registered twice across cases.
            static bool added = [] {
                ToolRegistry::add({"test.late", 0, false, "", [](const json&) { return ToolResult{true, "", "", false}; }});
                return true;
            }();
            (void)added;
        };
        world.service.script("/v1/agent", std::move(agent));
        world.runTask();
        auto agents = world.service.requests("/v1/agent");
        EXPECT_EQ(world.service.requests("/v1/session/start").size(), c.sessions);
        ASSERT_EQ(agents.size(), c.agents);
        // The repeat carries the renewed session token "sess-2", not the refused "sess-1".
        EXPECT_EQ(agents[1].token, "sess-2");
        bool listed = false;
        for (const json& tool : agents[1].body["tools"]) listed = listed || tool["name"] == "test.late";
        EXPECT_TRUE(listed);
        EXPECT_EQ(lastState(world.log), c.finalState);
    }
}

TEST(Goodbye, PhrasesAreFoundAfterDroppingPunctuationAndCase) {
    struct Case {
        const char* transcript;
        bool goodbye;
    };
    // Punctuation and case are dropped before matching. "goodbye" on its own is expected not to
    // match, while "Goodbye Tamsel!" does, and the empty transcript never matches.
    const Case cases[] = {
        {"Goodbye Tamsel!", true},
        {"I'm done.", true},
        {"we're done here", true},
        {"OK, that's all!", true},
        {"OK, that's all for today.", true},
        {"DISMISSED", true},
        {"I am not done yet", false},
        {"goodbye", false},
        {"", false},
        // Only the ASCII apostrophe is dropped: a curly one keeps the words apart.
        {"I\u2019m done", false},
    };
    // The transcript goes into the message so a failing case says which phrase it was.
    for (const Case& c : cases) EXPECT_EQ(isGoodbyePhrase(c.transcript), c.goodbye) << c.transcript;
}

TEST(VoiceTask, AGoodbyeInConversationEndsItWithoutRunningAStep) {
    registerCountedTool();
    VoiceWorld world;
    world.hasVoice = true;
    countedCalls() = 0;
    // Conversation mode is switched on by hand so that the test can see the goodbye switch it off.
    smartModeInstance().conversation = true;
    // The reply carries a goodbye transcript together with a real plan. The plan must not run, so
    // the counter stays 0 and only the goodbye line is spoken.
    world.service.script("/v1/agent", {replyJson({{"transcript", "OK, that's all!"},
                                                  {"plan", json::array({countedStep()})}})});
    world.runTask(true);
    EXPECT_EQ(countedCalls(), 0);
    EXPECT_FALSE(smartModeInstance().conversation);
    EXPECT_EQ(world.log.starting("voice "), std::vector<std::string>{std::string("voice ") + kGoodbyeLine});
    EXPECT_EQ(lastState(world.log), "state done");
}

// The history keeps one entry per task that spoke lines, with its title (or a default), a
// "(stopped)" mark or a stopped default, and no more than five lines.
TEST(VoiceTask, HistoryKeepsTheTitleTheStopAndTheFirstFiveLines) {
    registerCountedTool();
    // A tool that stops its own task, as an Escape during the step would.
    static bool added = [] {
        ToolRegistry::add({"test.stop", 0, false, "", [](const json&) {
                               abortTask();
                               return ToolResult{true, "stopped", "", false};
                           }});
        return true;
    }();
    (void)added;
    struct Case {
        std::string title;
        bool stopped;
        int lines;
        const char* expected;  // "" when no entry is written
    };
    const Case cases[] = {
        {"Clean up", false, 7, "Clean up"},   {"Clean up", true, 7, "Clean up (stopped)"},
        {"", false, 7, "Task completed"},     {"", true, 7, "Task stopped"},
        {"Clean up", false, 0, ""},           {"Clean up", true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + (c.stopped ? " stopped " : " ") + std::to_string(c.lines));
        VoiceWorld world;
        json plan = json::array();
        // When c.lines is 0, every step is built with an empty say, so the plan has no lines to
        // keep.
        for (int i = 1; i <= 7; ++i) plan.push_back(countedStep(c.lines ? "line " + std::to_string(i) : ""));
        if (c.stopped) plan.push_back({{"tool", "test.stop"}, {"args", json::object()}});
        plan.push_back(countedStep(c.lines ? "never said" : ""));
        world.service.script("/v1/agent", {replyJson({{"title", c.title}, {"plan", plan}, {"done", true}})});
        world.runTask();
        json history = loadAssistantHistory();
        if (!*c.expected) {
            EXPECT_EQ(history, json::array());
            continue;
        }
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0]["title"], c.expected);
        // Seven lines were spoken (eight when not stopped), and only the first five are kept, in
        // order.
        EXPECT_EQ(history[0]["fixed"], json({"line 1", "line 2", "line 3", "line 4", "line 5"}));
        EXPECT_EQ(lastState(world.log), c.stopped ? "state aborted" : "state done");
    }
}

// A watchdog of one second aborts a task whose reply never comes. It speaks the timeout line, and
// the late plan is not run.
TEST(VoiceTask, TheWatchdogStopsATaskThatHangsAndSaysWhy) {
    registerCountedTool();
    VoiceWorld world;
    world.hasVoice = true;
    countedCalls() = 0;
    // The watchdog's length comes from its seam. The world's destructor resets that seam, so the
    // next test gets the default watchdog back.
    taskWatchdogSeam().install(std::chrono::seconds(1));
    world.service.script("/v1/agent", {test::heldReply({{"plan", json::array({countedStep()})}})});
    smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(9000, 0), false);
    // The reply stays held, so only the watchdog can end the task here. waitFor gives it up to 60
    // s, so a slow machine does not break the test.
    ASSERT_TRUE(world.log.waitFor("state aborted"));
    ASSERT_TRUE(VoiceWorld::waitIdle());
    EXPECT_EQ(world.log.starting("voice "), std::vector<std::string>{std::string("voice ") + kTimeoutLine});
    // The release comes only after the task has ended. It lets the transport call return; the plan
    // it carries must still not run.
    world.service.releaseHeld();
    EXPECT_EQ(countedCalls(), 0);
}

// An abort while the task waits for its reply ends the task at once. The reply that arrives later
// starts no step and does not disturb the next task.
TEST(VoiceTask, AnEscapeWhileThinkingRunsNoStepAndDoesNotWaitForTheReply) {
    registerCountedTool();
    VoiceWorld world;
    countedCalls() = 0;
    world.service.script("/v1/agent", {test::heldReply({{"plan", json::array({countedStep()})}})});
    smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(9000, 0), false);
    ASSERT_TRUE(world.service.waitHeld());
    // abortTask is what an Escape calls. The task returns while the request thread is still
    // blocked in the service.
    abortTask();
    // The task ends while its request is still held by the service.
    ASSERT_TRUE(VoiceWorld::waitIdle());
    EXPECT_EQ(lastState(world.log), "state aborted");
    world.service.releaseHeld();
    // The next clip is a task of its own, which the late reply does not touch.
    world.runTask();
    EXPECT_EQ(countedCalls(), 0);
    EXPECT_EQ(lastState(world.log), "state done");
    // No step of the aborted task reached the journal, so the late reply ran nothing.
    EXPECT_EQ(journalLastTaskSteps().size(), 0u);
}

// An abort aimed at an earlier task's generation leaves the running task alone. This is what a
// late-waking watchdog of the first task would do.
TEST(VoiceTask, AnOldWatchdogThatWakesLateLeavesTheNextTaskAlone) {
    VoiceWorld world;
    world.runTask();
    // What the first task's watchdog asks when it wakes after its task ended.
    const std::uint64_t first = taskGeneration();
    world.service.script("/v1/agent", {test::heldReply({{"say", "later"}, {"done", true}})});
    smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(9000, 0), false);
    ASSERT_TRUE(world.service.waitHeld());
    // Clearing the log leaves only the second task's events to check for an "aborted" state.
    world.log.clear();
    // Sent while the second task is waiting on its held reply. Since the generation is stale, the
    // task carries on and finishes "done".
    abortTaskOf(first);
    world.service.releaseHeld();
    ASSERT_TRUE(VoiceWorld::waitIdle());
    EXPECT_TRUE(world.log.starting("state aborted").empty());
    EXPECT_EQ(lastState(world.log), "state done");
    EXPECT_EQ(world.service.requests("/v1/agent").size(), 2u);
}

// A quit stops the test's thread owner. The task's worker and the transport's request both end
// with it, and busy is cleared by the time the stop returns.
TEST(VoiceTask, AQuitDuringATurnEndsItsThreadsAndTheTurn) {
    registerCountedTool();
    VoiceWorld world;
    countedCalls() = 0;
    // Declared after the world, so it is destroyed before the world. Every owned thread started
    // below belongs to it, and it must be stopped before the world's fakes go.
    test::ScopedThreadOwner threads;
    world.service.script("/v1/agent", {test::heldReply({{"plan", json::array({countedStep()})}})});
    // The transport gives up its request when it is asked to stop, as the
    // real one closes its request handle.
    ASSERT_TRUE(startOwnedThread(ThreadLane::Service, "held request's closer", [&world](std::stop_token stop) {
        // The predicate is never true, so the wait returns only when the owner requests a stop.
        // The thread then releases the held reply, as a real transport aborts its request.
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock<std::mutex> hold(lock);
        never.wait(hold, stop, [] { return false; });
        world.service.releaseHeld();
    }));
    smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(9000, 0), false);
    ASSERT_TRUE(world.service.waitHeld());
    ASSERT_TRUE(smartModeInstance().busy);

    // Stopping the owner ends both the closer and the task's worker. `left` lists the names of
    // threads still running after the 60 s deadline.
    auto left = threads.owner.stop(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_TRUE(left.empty()) << "still running: " << (left.empty() ? "" : left.front());
    EXPECT_EQ(threads.owner.running(), 0u);
    // The turn ended with its threads: nothing is left to clear `busy` later.
    EXPECT_FALSE(smartModeInstance().busy);
    EXPECT_EQ(lastState(world.log), "state aborted");
    EXPECT_EQ(countedCalls(), 0) << "a step ran after the quit";
}

// Pointers are mapped through the last screenshot that succeeded. With none, nothing is drawn and
// the request says it has no image.
TEST(VoiceTask, PointersUseTheLastGoodScreenshotOrNone) {
    json pointers = json::array({{{"type", "arrow"}, {"x", 768}, {"y", 432}}});
    VoiceWorld world;
    world.setScreen(std::nullopt);
    world.service.script("/v1/agent", {replyJson({{"pointers", pointers}, {"done", true}}),
                                       replyJson({{"pointers", pointers}, {"done", true}})});
    world.runTask();
    EXPECT_TRUE(world.log.starting("pointers ").empty());
    auto first = world.service.requests("/v1/agent");
    ASSERT_EQ(first.size(), 1u);
    // With no screen, the image is sent as an empty string and its width as 0. The defaults "?"
    // and -1 tell a missing key apart from those values.
    EXPECT_EQ(first[0].body.value("image_jpeg_b64", "?"), "");
    EXPECT_EQ(first[0].body.value("image_w", -1), 0);

    // A good screenshot, then a failed one: the marks go where the good one maps them.
    world.setScreen(test::fakeCapture());
    int w = 0, h = 0;
    // This takes one good screenshot outside a task. It becomes the last good one that the next,
    // failing task falls back on.
    EXPECT_FALSE(captureContextScreenshot(w, h).empty());
    EXPECT_EQ(w, 1536);
    world.setScreen(std::nullopt);
    world.runTask();
    ASSERT_EQ(world.posted.size(), 1u);
    ASSERT_EQ(world.posted[0].items.size(), 1u);
    EXPECT_EQ(world.posted[0].region, (ScreenRect{0, 0, 1920, 1080}));
    // The mark sits at (768, 432) in the 1536 x 864 image. Scaling by 1920/1536 = 1080/864 = 1.25
    // puts it at (960, 540) in the 1920 x 1080 region.
    EXPECT_EQ(world.posted[0].items[0].x, 960);
    EXPECT_EQ(world.posted[0].items[0].y, 540);
}

// Each task runs on a fresh worker; its screenshot is taken on one thread
// that outlives the tasks, which keeps its display connection and buffers.
TEST(VoiceTask, SuccessiveTasksTakeTheirScreenshotsOnOneLongLivedThread) {
    // The test's own seams replace the world's indicator and capture fakes, so the thread each
    // call runs on can be recorded.
    VoiceWorld world;
    std::mutex lock;
    std::vector<std::thread::id> shots, workers;
    IndicatorPort ind;
    // The "thinking" state is recorded on the task's worker thread, so `workers` holds one id per
    // task.
    ind.state = [&](std::string_view state, const std::string&) {
        std::lock_guard<std::mutex> l(lock);
        if (state == "thinking") workers.push_back(std::this_thread::get_id());
    };
    // Scoped: the world's own fakes are back before this test's locals go.
    ScopedSeam<IndicatorPort> shown(indicatorSeam(), ind);
    ScopedSeam<CapturePort> screen(captureSeam(), {[] { return true; }, [&](ScreenPoint, CaptureResult& out) {
                                                       std::lock_guard<std::mutex> l(lock);
                                                       shots.push_back(std::this_thread::get_id());
                                                       out = test::fakeCapture();
                                                       return true;
                                                   }});
    world.runTask();
    world.runTask();
    ASSERT_EQ(world.service.requests("/v1/agent").size(), 2u);
    std::lock_guard<std::mutex> l(lock);
    ASSERT_EQ(shots.size(), 2u);
    ASSERT_EQ(workers.size(), 2u);
    // Both screenshots were taken on the same thread, and that thread is neither task's worker.
    EXPECT_EQ(shots[0], shots[1]);
    for (std::thread::id worker : workers) EXPECT_NE(shots[0], worker);
}

// A thread may keep a copy of a fake past the world's end: the screenshot
// thread, which outlives tasks and tests, was still inside the capture's
// copy of an aborted task when the world went. Every fake, called after the
// world's end, must find it gone and touch nothing of it.
TEST(VoiceTask, TheWorldsFakesCalledAfterItsEndTouchNothingOfIt) {
    // The world is held by pointer so that it can be destroyed mid-test while copies of its ports
    // are still held.
    auto world = std::make_unique<VoiceWorld>();
    world->hasVoice = true;
    // Copies taken while the world is alive. Each one still holds the world's door after the world
    // is gone.
    const CapturePort capture = captureSeam().installed();
    const PcmPlayerPort player = pcmPlayerSeam().installed();
    const ChimePort chime = chimeSeam().installed();
    const VoiceSpeakerPort speaker = voiceSpeakerSeam().installed();
    const IndicatorPort indicators = indicatorSeam().installed();
    const PointerPort pointers = pointerSeam().installed();
    const TransportPort transport = transportSeam().installed();
    // Every port and every indicator callback must be set; otherwise a missing callback, not the
    // shut door, could explain the silence below.
    ASSERT_TRUE(capture.capture && player && chime && speaker && indicators.state && indicators.glow &&
                indicators.buddy && indicators.hudShow && indicators.hudHide && indicators.pointersHide && pointers &&
                transport);
    // Destroying the world shuts its door and the service's door. The copies now return at once,
    // without reading the world's log, screen or lock.
    world.reset();

    CaptureResult shot;
    // The capture reports failure and leaves `shot` unfilled, so no stale screen leaks into a
    // later task.
    EXPECT_FALSE(capture.capture({0, 0}, shot));
    EXPECT_TRUE(shot.jpeg.empty());
    std::atomic<std::uint8_t> stop{0};
    EXPECT_FALSE(player(stop, PcmBytes(4, 0)));
    bool chimed = false;
    EXPECT_FALSE(chime([&](std::stop_token) { chimed = true; }));
    EXPECT_FALSE(chimed);
    EXPECT_FALSE(speaker(stop, "late"));
    indicators.state("idle", "late");
    indicators.glow(1);
    indicators.buddy(1);
    indicators.hudShow(1, "late");
    indicators.hudHide();
    indicators.pointersHide();
    pointers({0, 0, 10, 10}, {}, 0);
    // The client is only built to satisfy the transport's signature. The call never reaches the
    // script and returns an empty, not-received result.
    AssistantClient client("127.0.0.1", "", false, 1);
    EXPECT_FALSE(transport(client, "/v1/agent", "{}", "application/json", "sess-1").received);
}

// A screenshot started at key release goes only with the push-to-talk task that follows it. A
// conversation turn, or a task after a dropped clip, takes a fresh one.
TEST(VoiceTask, AScreenshotBegunAtTheReleaseGoesWithThatPushToTalkTaskOnly) {
    VoiceWorld world;
    // Returns the size of the image in the newest agent request. It returns 0 when the request
    // count is not n, so a missing or extra request fails the check.
    auto sentImageBytes = [&](std::size_t n) {
        auto agent = world.service.requests("/v1/agent");
        return agent.size() == n ? base64Decode(agent.back().body.value("image_jpeg_b64", "")).size() : 0u;
    };
    // Taken as the keys are let go: the screen changes before the clip comes.
    auto beginAt = [&](std::size_t screenBytes) {
        // The screen size works as the screenshot's label: 300, 400 or 500 bytes for the early
        // shot, and 900 for whatever the screen shows afterwards.
        world.setScreen(test::fakeCapture(screenBytes));
        beginTaskScreenshot();
        int w = 0, h = 0;
        captureContextScreenshot(w, h);  // queued behind it: the early one has been taken
        world.setScreen(test::fakeCapture(900));
    };
    beginAt(300);
    world.runTask(false);
    EXPECT_EQ(sentImageBytes(1), 300u) << "the push-to-talk task took a screenshot of its own";
    // One left by a recording that was dropped goes with no later task.
    beginAt(400);
    // The early 400-byte shot is left unused. The conversation turn sends a fresh 900-byte one.
    world.runTask(true);
    EXPECT_EQ(sentImageBytes(2), 900u) << "a conversation turn sent a push-to-talk screenshot";
    beginAt(500);
    // 100 bytes is under the 8000-byte limit, so no task starts. Its early 500-byte shot must not
    // reach the next task.
    world.runTask(false, 100);  // too short: no task
    world.runTask(false);
    EXPECT_EQ(sentImageBytes(3), 900u) << "a task sent the screenshot of a clip that was dropped";
}

TEST(VoiceTask, TheRequestCarriesTheClipTheScreenshotAndTheTools) {
    registerCountedTool();
    VoiceWorld world;
    world.setScreen(test::fakeCapture(300));
    // 8002 bytes is just over the size limit, and an unusual size, so the decoded length shows the
    // clip is sent whole.
    world.runTask(false, 8002);
    auto agent = world.service.requests("/v1/agent");
    ASSERT_EQ(agent.size(), 1u);
    EXPECT_EQ(agent[0].token, "sess-1");
    EXPECT_EQ(base64Decode(agent[0].body.value("audio_wav_b64", "")).size(), 8002u);
    const std::vector<std::uint8_t> jpeg = test::fakeCapture(300).jpeg;
    // The image is sent as base64 of the exact JPEG bytes of the capture.
    EXPECT_EQ(base64Decode(agent[0].body.value("image_jpeg_b64", "")), std::string(jpeg.begin(), jpeg.end()));
    // The sent size is the encoded 1536 x 864 size, not the monitor's 1920 x 1080.
    EXPECT_EQ(agent[0].body.value("image_w", 0), 1536);
    EXPECT_EQ(agent[0].body.value("image_h", 0), 864);
    bool listed = false;
    for (const json& tool : agent[0].body["tools"]) listed = listed || tool["name"] == "test.count";
    EXPECT_TRUE(listed);
}

// A step runs, its line is shown as "step 1/1 one", its result goes back in the next request, and
// both replies' "say" lines are spoken in order.
TEST(VoiceTask, ARunStepIsJournalledAndItsLinesSpoken) {
    registerCountedTool();
    VoiceWorld world;
    world.hasVoice = true;
    countedCalls() = 0;
    world.service.script("/v1/agent", {replyJson({{"say", "counting"}, {"plan", json::array({countedStep("one")})}}),
                                       replyJson({{"say", "counted it"}, {"done", true}})});
    world.runTask();
    EXPECT_EQ(countedCalls(), 1);
    EXPECT_EQ(world.log.starting("voice "), (std::vector<std::string>{"voice counting", "voice counted it"}));
    EXPECT_EQ(world.log.starting("state step"), std::vector<std::string>{"state step 1/1 one"});
    auto agent = world.service.requests("/v1/agent");
    ASSERT_EQ(agent.size(), 2u);
    // The result of the step sent back to the service: tool name, ok flag and the tool's detail
    // "counted".
    EXPECT_EQ(agent[1].body["step_results"], json::parse(R"([{"detail":"counted","ok":true,"tool":"test.count"}])"));
    EXPECT_EQ(journalLastTaskSteps().size(), 1u);
}

// Malformed, wrongly typed or error replies run no step and write no history or journal. Each ends
// with the line and final state listed for its case.
TEST(VoiceTask, BadRepliesEndInTheirOwnLineAndTouchNothing) {
    registerCountedTool();
    const std::string glitch(kAgentGlitchSay), onMyEnd(kAgentErrorSay);
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> said;
        std::string state;
    };
    // Bodies that are not a JSON object say the glitch line and end "done bad_json". Wrong types
    // are ignored without any line. An error code says the error line unless the reply brings its
    // own, and the code becomes the state's detail.
    const Case cases[] = {
        {"array", "[]", {glitch}, "state done bad_json"},
        {"truncated", R"({"plan":[{"tool":"test.count")", {glitch}, "state done bad_json"},
        {"not json", "\x01\xff<html>", {glitch}, "state done bad_json"},
        {"wrong types", R"({"plan":"test.count","say":5,"title":[],"pointers":{},"done":"yes"})", {}, "state done"},
        {"error code", R"({"error":"over_quota"})", {onMyEnd}, "state done over_quota"},
        {"error with a line", R"({"error":"busy","say":"give me a minute"})", {"give me a minute"}, "state done busy"},
        {"huge pointer", R"({"pointers":[{"type":"arrow","x":1e300,"y":-1e300}],"done":true})", {}, "state done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceWorld world;
        world.hasVoice = true;
        countedCalls() = 0;
        world.service.script("/v1/agent", {test::replyText(c.body)});
        // A turn that asks for more is answered with the end.
        world.service.byDefault("/v1/agent", replyJson({{"done", true}}));
        world.runTask();
        EXPECT_EQ(countedCalls(), 0);
        EXPECT_EQ(loadAssistantHistory(), json::array());
        EXPECT_TRUE(journalLastTaskSteps().empty());
        std::vector<std::string> said;
        for (const std::string& e : world.log.starting("voice ")) said.push_back(e.substr(6));
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(lastState(world.log), c.state);
    }
}

// What one reply can make the program do is bounded: a body past the size
// bound is a glitch (and no part of it runs), a plan past the step bound runs
// none of its steps, more marks than the bound draws none; each says so once.
TEST(VoiceTask, RepliesPastTheirBoundsAreRefusedWithOneLine) {
    // Each case checks what one reply may run, draw and say against the reply bounds.
    registerCountedTool();
    const std::string glitch(kAgentGlitchSay), tooManySteps(kTooManyStepsSay), tooManyMarks(kTooManyPointersSay);
    auto steps = [](std::size_t n) {
        json plan = json::array();
        for (std::size_t i = 0; i < n; ++i) plan.push_back(countedStep());
        return plan;
    };
    auto marks = [](std::size_t n) {
        json pointers = json::array();
        for (std::size_t i = 0; i < n; ++i) pointers.push_back({{"type", "arrow"}, {"x", 10 + i}, {"y", 10}});
        return pointers;
    };
    // The padding alone is kMaxReplyBodyBytes long, so the whole body is over the size bound even
    // though its plan is valid.
    json oversized = {{"say", "big"}, {"plan", steps(1)}, {"done", true},
                      {"padding", std::string(kMaxReplyBodyBytes, 'x')}};
    struct Case {
        const char* name;
        std::string body;
        int counted;
        std::size_t drawn;  // pointer windows posted
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"past the size bound", oversized.dump(), 0, 0, {glitch}},
        {"steps at the bound", json{{"plan", steps(kMaxStepsPerReply)}, {"done", true}}.dump(),
         static_cast<int>(kMaxStepsPerReply), 0, {}},
        {"steps past the bound", json{{"plan", steps(3000)}, {"done", true}}.dump(), 0, 0, {tooManySteps}},
        {"marks at the bound", json{{"pointers", marks(kMaxPointersPerReply)}, {"done", true}}.dump(), 0, 1, {}},
        {"marks past the bound", json{{"pointers", marks(2000)}, {"done", true}}.dump(), 0, 0, {tooManyMarks}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceWorld world;
        world.hasVoice = true;
        countedCalls() = 0;
        world.service.script("/v1/agent", {test::replyText(c.body)});
        world.service.byDefault("/v1/agent", replyJson({{"done", true}}));
        world.runTask();
        EXPECT_EQ(countedCalls(), c.counted);
        EXPECT_EQ(world.posted.size(), c.drawn);
        // When a window is drawn, all the marks must be in it, none dropped.
        if (c.drawn == 1) {
            EXPECT_EQ(world.posted[0].items.size(), kMaxPointersPerReply);
        }
        std::vector<std::string> said;
        for (const std::string& e : world.log.starting("voice ")) said.push_back(e.substr(6));
        EXPECT_EQ(said, c.said);
    }
}

// With the user's switch off no screenshot is taken, and a task handed a
// clip sends the service nothing of it.
TEST(VoiceTask, WithScreenAndMicrophoneOffNoScreenshotIsTaken) {
    // With the consent setting at "0", no capture is attempted and the task ends "done no_consent"
    // before anything is sent.
    VoiceWorld world;
    std::atomic<int> shots{0};
    // This replaces the world's capture fake with one that counts calls.
    captureSeam().install({[] { return true; }, [&](ScreenPoint, CaptureResult& out) {
                               ++shots;
                               out = test::fakeCapture();
                               return true;
                           }});
    ASSERT_EQ(settingSet("screen_mic_consent", "0"), 0);
    int w = -1, h = -1;
    // The screenshot call gives back empty bytes and sets the width to 0, overwriting the -1.
    EXPECT_TRUE(captureContextScreenshot(w, h).empty());
    EXPECT_EQ(w, 0);
    world.runTask();
    EXPECT_EQ(shots, 0);
    EXPECT_TRUE(world.service.requests("/v1/agent").empty()) << "the clip was sent";
    EXPECT_EQ(lastState(world.log), "state done no_consent");

    ASSERT_EQ(settingSet("screen_mic_consent", "1"), 0);
    EXPECT_FALSE(captureContextScreenshot(w, h).empty());
    // With consent back on, the same call captures again. One shot in all shows the task above
    // took none.
    EXPECT_EQ(shots, 1);
}

// Switched off or paused while a task is under way (here by its own step):
// its next picture is not taken, and what it sends next carries none.
TEST(VoiceTask, ASwitchTurnedOffMidTaskStopsItsNextPicture) {
    // The tool is registered once per process, but each case flips a different switch, so the
    // handler reads the current case's switch through this static pointer.
    static const test::ListeningSwitch* flipped = nullptr;
    static bool added = [] {
        ToolRegistry::add({"test.flip", 0, false, "", [](const json&) {
                               EXPECT_EQ(settingSet(flipped->key, flipped->off), 0);
                               return ToolResult{true, "flipped", "", true};
                           }});
        return true;
    }();
    (void)added;
    // Each listening switch from listen_fakes is turned off by the plan's own step. Its key, on
    // value and off value come from that table.
    for (const test::ListeningSwitch& s : test::kListeningSwitches) {
        SCOPED_TRACE(s.key);
        flipped = &s;
        VoiceWorld world;
        std::atomic<int> shots{0};
        captureSeam().install({[] { return true; }, [&](ScreenPoint, CaptureResult& out) {
                                   ++shots;
                                   out = test::fakeCapture();
                                   return true;
                               }});
        // The first reply's only step turns the switch off. The second request, which carries
        // step_results, must then go without a picture.
        world.service.script("/v1/agent", {replyJson({{"plan", json::array({{{"tool", "test.flip"}, {"args", json::object()}}})}}),
                                           replyJson({{"say", "done."}, {"done", true}})});
        world.runTask();
        // Reset here while `shots` still exists. The world resets the seam only after `shots`,
        // declared later, is destroyed.
        captureSeam().reset();
        auto agent = world.service.requests("/v1/agent");
        ASSERT_EQ(agent.size(), 2u);
        EXPECT_FALSE(agent[0].body.value("image_jpeg_b64", "").empty()) << "the task's first picture";
        EXPECT_TRUE(agent[1].body.contains("step_results"));
        EXPECT_EQ(agent[1].body.value("image_jpeg_b64", ""), "") << "a picture after the switch";
        EXPECT_EQ(agent[1].body.value("image_w", -1), 0);
        // Only the task's first picture was taken.
        EXPECT_EQ(shots, 1);
        // The switch is put back on so the next case and later tests start with it on.
        ASSERT_EQ(settingSet(s.key, s.on), 0);
    }
}

// What ui.type typed may be a password: the history keeps no line of its
// step, only the task's other lines.
TEST(VoiceTask, TheHistoryNeverKeepsWhatWasTyped) {
    // The typed text must appear nowhere in the saved history. The line of the following step,
    // "signed in", must still be there.
    registerCountedTool();
    VoiceWorld world;
    world.service.script("/v1/agent",
                         {replyJson({{"title", "Sign in"},
                                     {"plan", json::array({{{"tool", "ui.type"},
                                                            {"args", {{"text", "hunter2-secret"}}},
                                                            {"say", "typing hunter2-secret"}},
                                                           countedStep("signed in")})},
                                     {"done", true}})});
    world.runTask();
    // The whole history is searched as compact JSON, so the text is caught in any field.
    const std::string history = dumpCompact(loadAssistantHistory());
    EXPECT_EQ(history.find("hunter2-secret"), std::string::npos) << history;
    EXPECT_NE(history.find("signed in"), std::string::npos) << history;
}

// A reply marked not received counts as a network failure: the network line is said once and the
// state ends "done network".
TEST(VoiceTask, AReplyThatNeverComesIsTheServiceError) {
    VoiceWorld world;
    world.hasVoice = true;
    FakeReply lost;
    lost.received = false;
    world.service.script("/v1/agent", {lost});
    world.runTask();
    auto said = world.log.starting("voice ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "voice " + std::string(kAgentNetworkSay));
    EXPECT_EQ(lastState(world.log), "state done network");
}

TEST(VoiceTask, AThreadThatCannotStartEndsTheTask) {
    VoiceWorld world;
    // An owner that has stopped starts nothing.
    test::ScopedThreadOwner threads;
    // A deadline of now with no threads running stops the owner at once and returns nothing left.
    // From then on it starts no thread.
    EXPECT_TRUE(threads.owner.stop(std::chrono::steady_clock::now()).empty());
    // The worker cannot start, so runVoiceTask clears busy before returning. That is why busy is
    // read right away, without waiting.
    smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(9000, 0), false);
    EXPECT_FALSE(smartModeInstance().busy);
    EXPECT_EQ(lastState(world.log), "state done no_thread");
    EXPECT_TRUE(world.service.requests().empty());
}

// Each state sets the glow, the buddy and the HUD in that order. Any unknown state is treated like
// idle.
TEST(SmartState, EachStateDrivesTheThreeIndicators) {
    struct Case {
        const char* state;
        const char* detail;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"listening", "", {"glow 2", "buddy 2", "hud 1 Listening"}},
        {"listening", "Ask me anything", {"glow 2", "buddy 2", "hud 1 Ask me anything"}},
        {"thinking", "", {"glow 1", "buddy 3", "hud 2 Working on it"}},
        {"step", "2/5 Opening Settings", {"glow 1", "buddy 3", "hud 2 2/5 Opening Settings"}},
        {"confirm", "Delete it?", {"glow 1", "buddy 3", "hud 2 Delete it?"}},
        {"say", "hello", {"glow 1", "buddy 4", "hud 3 hello"}},
        {"idle", "", {"glow 0", "buddy 0", "hud hide"}},
        {"done", "offline", {"glow 0", "buddy 0", "hud hide"}},
        {"anything", "", {"glow 0", "buddy 0", "hud hide"}},
    };
    for (const Case& c : cases) {
        VoiceWorld world;
        setSmartState(c.state, c.detail);
        auto events = world.log.events();
        // setSmartState logs the state event first. Only the three indicator events after it are
        // compared.
        events.erase(events.begin());  // the state itself
        EXPECT_EQ(events, c.shown) << c.state;
    }
}

TEST(Speech, ALineIsFramedByChimesOrFallsBackToTheVoice) {
    struct Case {
        const char* name;
        bool session;
        bool voice;
        std::vector<std::string> heard;
        std::size_t ttsRequests;
    };
    // With a session the line is fetched from /v1/tts (640 bytes). Without one it falls back to
    // the local voice. With neither, the opening chime and the 180 ms sleep still happen, but no
    // closing chime.
    const Case cases[] = {
        {"service speech", true, false, {"chime 2", "sleep 180", "play 640", "chime 3"}, 1},
        {"no session, local voice", false, true, {"chime 2", "sleep 180", "voice hello there", "chime 3"}, 0},
        {"no session, no voice", false, false, {"chime 2", "sleep 180"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceWorld world;
        test::FakeVoiceClock clock(&world.log);
        // Sleeps taken through the fake clock are logged as "sleep <ms>" among the sounds, so
        // their place in the order is checked too.
        clock.logSleeps = true;
        world.hasVoice = c.voice;
        world.service.byDefault("/v1/tts", replyJson({{"audio_pcm_b64", base64Encode(std::string(640, 'a'))}}));
        if (c.session) {
            ASSERT_TRUE(ensureServiceSession(false));
        }
        world.log.clear();
        sayText("hello there");
        std::vector<std::string> heard;
        for (const std::string& e : world.log.events()) {
            // rfind(prefix, 0) is 0 only for an event starting with prefix. The chain keeps the
            // events that start with none of the four indicator prefixes.
            if (e.rfind("state", 0) && e.rfind("glow", 0) && e.rfind("buddy", 0) && e.rfind("hud", 0)) heard.push_back(e);
        }
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(world.service.requests("/v1/tts").size(), c.ttsRequests);
        EXPECT_EQ(lastState(world.log), "state say hello there");
    }
}

TEST(Speech, AnEmptyLineDoesNothingAtAll) {
    VoiceWorld world;
    // Set to 0 beforehand, so any write to the stop flag by sayText("") would show.
    ackStop() = 0;
    sayText("");
    EXPECT_TRUE(world.log.events().empty());
    EXPECT_EQ(ackStop().load(), 0);
}

// The expected log holds no chime at all: the speech is fetched before its chimes, so an abort
// during the fetch drops the whole line.
TEST(Speech, AnAbortWhileTheSpeechIsFetchedDropsTheLine) {
    VoiceWorld world;
    world.hasVoice = true;
    ASSERT_TRUE(ensureServiceSession(false));
    world.service.script("/v1/tts", {test::heldReply({{"audio_pcm_b64", base64Encode("abcd")}})});
    std::thread speaker([] { sayText("a long answer"); });
    ASSERT_TRUE(world.service.waitHeld());
    abortTask();
    // sayText returns even though the held reply is still unanswered.
    speaker.join();  // returns without the reply
    // The reply is released only after the join, so nothing of it can be played.
    world.service.releaseHeld();
    EXPECT_TRUE(world.log.starting("play").empty());
    EXPECT_TRUE(world.log.starting("voice").empty());
    EXPECT_TRUE(world.log.starting("chime").empty());
}

// holdPlayback keeps the fake player looping until its stop flag is set. Seeing "stopped" proves
// the abort reached the playing line.
TEST(Speech, AbortStopsALineThatPlays) {
    VoiceWorld world;
    ASSERT_TRUE(ensureServiceSession(false));
    // Set before the line starts, so that the 64000-byte line blocks in the player.
    world.holdPlayback = true;
    world.service.byDefault("/v1/tts", replyJson({{"audio_pcm_b64", base64Encode(std::string(64000, 'a'))}}));
    std::thread speaker([] { sayText("a long answer"); });
    ASSERT_TRUE(world.log.waitFor("play 64000"));
    abortTask();
    speaker.join();
    EXPECT_FALSE(world.log.starting("stopped 64000").empty());
}

// Pieces of 80 ms of 16-bit PCM at one level.
std::vector<std::uint8_t> piece(std::int16_t level) {
    // 1280 samples, each written little-endian as two bytes (2560 bytes). At 80 ms per piece this
    // is 16000 samples per second.
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 1280; ++i) {
        out.push_back(static_cast<std::uint8_t>(level & 0xFF));
        out.push_back(static_cast<std::uint8_t>((level >> 8) & 0xFF));
    }
    return out;
}

// The listener needs speech above the floor before it can end. After that, 650 ms of quiet ends
// it. Pure silence or a hum below the floor never ends it and counts as nothing heard.
TEST(Confirmation, TheAnswerEndsAfterQuietFollowingSpeech) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> levels;
        int endsAfter;  // pieces fed when feed said stop; 0: never
    };
    // Two quiet pieces, then three loud ones. The quiet time is counted only after the word.
    std::vector<std::int16_t> word = {0, 0, 4000, -4000, 4000};
    std::vector<std::int16_t> wordThenQuiet = word;
    // A level of 10 is far under the floor, so these 12 pieces count as quiet.
    for (int i = 0; i < 12; ++i) wordThenQuiet.push_back(10);
    std::vector<std::int16_t> silence(150, 0);
    std::vector<std::int16_t> steadyHum(150, 500);  // under the 600 floor
    const Case cases[] = {
        // 9 quiet pieces are 720 ms: past 650 ms, the 9th ends it.
        {"one word then quiet", wordThenQuiet, 5 + 9},
        {"silence", silence, 0},
        {"a hum under the floor", steadyHum, 0},
    };
    for (const Case& c : cases) {
        AnswerListener listener;
        int ended = 0;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            // feed returns false when the answer is over. `ended` counts the pieces fed up to and
            // including that one.
            if (!listener.feed(piece(c.levels[i]), 80)) {
                ended = static_cast<int>(i) + 1;
                break;
            }
        }
        EXPECT_EQ(ended, c.endsAfter) << c.name;
        EXPECT_EQ(listener.heard, c.endsAfter != 0) << c.name;
    }
    // A single byte is not a whole 16-bit sample and gives 0. A constant -300 gives 300, so the
    // sign of a level does not count.
    EXPECT_EQ(pcmEnergy({0x01}), 0.0);
    EXPECT_EQ(pcmEnergy(piece(-300)), 300.0);
}

TEST(Confirmation, SilenceGivesNoAnswerAtTheTimeOutAndNoTranscription) {
    VoiceWorld world;
    // The fake clock moves only when the code sleeps on it. The 4000 ms time-out is therefore
    // counted in the code's own sleeps, not in real time.
    test::FakeVoiceClock clock;
    ASSERT_TRUE(ensureServiceSession(false));
    // Set to true beforehand, so the check below shows that askConfirmByVoice clears it on the way
    // out.
    statusHud().muted = true;
    // A microphone that hears silence for ever.
    micSeam().install([]() -> std::optional<MicSource> {
        return MicSource{[](std::vector<std::uint8_t>& out) {
                             // 640 bytes of silence per read, with a short real sleep so that the
                             // loop does not spin.
                             out.insert(out.end(), 640, 0);
                             std::this_thread::sleep_for(std::chrono::milliseconds(2));
                             return true;
                         },
                         [] {},
                         {},
                         {}};
    });
    const auto start = clock.offset();
    // Nothing was heard, so the answer is empty and nothing is sent for transcription. Afterwards
    // the state goes back to "thinking".
    EXPECT_EQ(askConfirmByVoice("Delete it?", 4000), "");
    EXPECT_GE(clock.offset() - start, std::chrono::milliseconds(4000));
    EXPECT_TRUE(world.service.requests("/v1/stt").empty());
    EXPECT_FALSE(statusHud().muted);
    EXPECT_EQ(lastState(world.log), "state thinking");
}

TEST(Confirmation, NoMicrophoneGivesNoAnswer) {
    VoiceWorld world;
    // The world's microphone seam gives no source, so the question returns an empty answer at
    // once.
    EXPECT_EQ(askConfirmByVoice("Delete it?", 4000), "");
    EXPECT_EQ(lastState(world.log), "state thinking");
}

// A token is reused for up to 2699 s of fake time and renewed at 2700 s. A forced renewal always
// asks again, and a refused one keeps the old token.
TEST(ServiceSession, TokensAreReusedUntilTheirAgeAndRenewedOnDemand) {
    VoiceWorld world;
    test::FakeVoiceClock clock;
    world.service.script("/v1/session/start", {replyJson({{"token", "t1"}}), replyJson({{"token", "t2"}}),
                                               replyJson({{"token", "t3"}}), replyJson({{"error", "refused"}})});
    auto token = [] { return serviceSnapshot().token; };
    ASSERT_TRUE(ensureServiceSession(false));
    EXPECT_EQ(token(), "t1");
    EXPECT_EQ(publishedSessionToken(), "t1");
    // 2699 s after the start the token is still fresh, so no request is sent.
    clock.advance(std::chrono::seconds(2699));
    ASSERT_TRUE(ensureServiceSession(false));
    EXPECT_EQ(token(), "t1");
    // One more second makes 2700 s, and the next call starts "t2".
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(ensureServiceSession(false));
    EXPECT_EQ(token(), "t2");
    ASSERT_TRUE(ensureServiceSession(true));
    EXPECT_EQ(token(), "t3");
    // A refused renewal keeps the token and its age.
    EXPECT_FALSE(ensureServiceSession(true));
    EXPECT_EQ(token(), "t3");
    // "t3" keeps its age from its own start, so this call succeeds without a fifth request.
    EXPECT_TRUE(ensureServiceSession(false));
    EXPECT_EQ(world.service.requests("/v1/session/start").size(), 4u);
    // Every session start is authorized with the account token "acct-1", never with a session
    // token.
    for (const auto& r : world.service.requests("/v1/session/start")) EXPECT_EQ(r.token, "acct-1");
}

TEST(ServiceSession, ConcurrentCallersShareOneStart) {
    VoiceWorld world;
    std::vector<std::thread> callers;
    std::atomic<int> ok{0};
    // Eight callers race for a session. All of them succeed from a single start request.
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { ok += ensureServiceSession(false) ? 1 : 0; });
    for (auto& t : callers) t.join();
    EXPECT_EQ(ok, 8);
    EXPECT_EQ(world.service.requests("/v1/session/start").size(), 1u);
}

TEST(ServiceSession, NoAccountTokenMeansNoRequest) {
    VoiceWorld world;
    ASSERT_EQ(settingSet("auth_token", ""), 0);
    // With an empty account token, neither a normal call nor a forced one sends anything.
    EXPECT_FALSE(ensureServiceSession(false));
    EXPECT_FALSE(ensureServiceSession(true));
    EXPECT_TRUE(world.service.requests().empty());
}

}  // namespace
}  // namespace tamsel
