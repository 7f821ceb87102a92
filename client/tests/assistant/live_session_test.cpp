// The live session with a fake service, microphone, player, screen and pill:
// why a start is refused, what a turn sends and plays, how the session ends,
// and what is written to the history afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "assistant/audio_out.h"
#include "assistant/client.h"
#include "assistant/history.h"
#include "assistant/listening.h"
#include "assistant/live_session.h"
#include "assistant/smart_mode.h"
#include "base/secret.h"
#include "base/settings.h"
#include "base/shutdown.h"
#include "base/text.h"
#include "capture/capture.h"
#include "listen_fakes.h"
#include "overlay/cursor_buddy.h"
#include "overlay/status_hud.h"
#include "support/bounded_call.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/stand_in_secrets.h"
#include "tools/reminder_tools.h"

namespace tamsel {
namespace {

using nlohmann::json;

// The service: scripted replies per path (the last one repeats), a log of
// what was asked, and /assist held open on request.
struct Service {
    // m guards every field below; cv wakes waitCount and drain when a call arrives or leaves, and
    // wakes /assist callers held in post when the hold is lifted.
    std::mutex m;
    std::condition_variable cv;
    // Each call's path with any leading "/v1" removed, paired with its body, in arrival order;
    // count, waitCount and body all search this log.
    std::vector<std::pair<std::string, std::string>> posts;
    // A queue of results per path, served from the front; its last entry is never removed, so it
    // answers every later call.
    std::map<std::string, std::vector<HttpPostResult>> replies;
    // While true, each /assist call waits inside post until release or drain clears it.
    bool holdAssist = false;

    int inFlight = 0;  // a call the session gave up on may still be here

    // The call is logged before any hold, so a test waiting on waitCount sees a held /assist call.
    // For example, "/v1/assist" gives rfind("/v1") == 0, and substr(3) keeps "/assist"; a path
    // without that prefix is kept whole.
    HttpPostResult post(const std::string& path, const std::string& body) {
        std::unique_lock<std::mutex> g(m);
        std::string name = path.substr(path.rfind("/v1") == 0 ? 3 : 0);
        posts.emplace_back(name, body);
        // Counted before the hold, so drain also waits for callers that are still held.
        ++inFlight;
        cv.notify_all();
        // Only /assist is held. The wait releases m, so other paths and the test's own calls go on
        // meanwhile.
        if (name == "/assist") cv.wait(g, [&] { return !holdAssist; });
        --inFlight;
        cv.notify_all();
        auto it = replies.find(name);
        // With no script for the path, or an empty queue, the call gets the result {"{}", true,
        // 1}.
        if (it == replies.end() || it->second.empty()) return {"{}", true, 1};
        HttpPostResult r = it->second.front();
        // The front is removed only while more entries remain. Scripted as {a, b}, calls receive
        // a, b, b, b and so on.
        if (it->second.size() > 1) it->second.erase(it->second.begin());
        return r;
    }
    // Replaces the whole queue for the stripped path; each body becomes a successful result.
    void script(const std::string& path, std::vector<std::string> bodies) {
        std::lock_guard<std::mutex> g(m);
        replies[path].clear();
        for (auto& b : bodies) replies[path].push_back({b, true, 1});
    }
    // A single failing result with an empty body, repeated for every later call to that path.
    void offline(const std::string& path) {
        std::lock_guard<std::mutex> g(m);
        replies[path] = {HttpPostResult{"", false, 2}};
    }
    int count(const std::string& path) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (auto& p : posts) n += p.first == path;
        return n;
    }
    void waitCount(const std::string& path, int n) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] {
            int c = 0;
            for (auto& p : posts) c += p.first == path;
            return c >= n;
        });
    }
    // Returns the index-th post to path, counting only posts to that path, or an empty string if
    // there are fewer.
    std::string body(const std::string& path, int index = 0) {
        std::lock_guard<std::mutex> g(m);
        for (auto& p : posts)
            if (p.first == path && index-- == 0) return p.second;
        return {};
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        holdAssist = false;
        cv.notify_all();
    }
    // Lets go of held replies and waits until no call is inside the fake.
    void drain() {
        std::unique_lock<std::mutex> g(m);
        // Clearing the hold first is what lets held callers leave; without it the wait for
        // inFlight == 0 could never end.
        holdAssist = false;
        cv.notify_all();
        cv.wait(g, [&] { return inFlight == 0; });
    }
};

// The pill: its states in order, a pump counter, a click and the window's end.
struct Pill {
    std::mutex m;
    std::condition_variable cv;
    std::vector<LivePillState> states;
    // Raised by the port's pump under m; waitPumps counts from the value it finds on entry.
    std::uint64_t pumps = 0;
    // The session's click flag, received by create. It stays nullptr until a pill exists, which is
    // what waitCreated waits for; tests store true in it to stand for a click.
    std::atomic<bool>* clicked = nullptr;
    bool destroyed = false;

    void waitPumps(std::uint64_t more) {
        std::unique_lock<std::mutex> g(m);
        // The target is relative to entry, so waitPumps(3) waits for three more pumps after the
        // call, not three in total.
        std::uint64_t until = pumps + more;
        cv.wait(g, [&] { return pumps >= until; });
    }
    void waitCreated() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return clicked != nullptr; });
    }
    void waitDestroyed() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return destroyed; });
    }
    // Clears every recorded state, not only Hearing ones, so everHearing afterwards sees only
    // states set after this call.
    void resetHearing() {
        std::lock_guard<std::mutex> g(m);
        states.clear();
    }
    bool everHearing() {
        std::lock_guard<std::mutex> g(m);
        for (auto s : states)
            if (s == LivePillState::Hearing) return true;
        return false;
    }
};

// Plays by waiting for its stop flag or for the test to let it finish.
struct Player {
    std::mutex m;
    std::condition_variable cv;
    // The installed player updates these under m: started on each call, then either stopped when
    // it sees the stop flag or finished otherwise.
    int started = 0, stopped = 0, finished = 0;
    // When true the player returns at once; when false it polls every 2 ms until the stop flag is
    // set.
    bool finishAtOnce = true;
};

class LiveTest : public ::testing::Test {
protected:
    LiveTest() {
        // The user consents and is signed in, and /session/start hands out the token sess-1 unless
        // a test scripts otherwise.
        grantAssistantConsent();
        EXPECT_EQ(settingSet("auth_token", "account"), 0);
        service.script("/session/start", {R"({"token":"sess-1"})"});
        service.script("/summarize", {R"({"title":"Checked the disk","fixed":["temp files"]})"});
        // Every client post goes to service.post; the two trailing strings are ignored.
        transportSeam().install([this](AssistantClient&, const std::string& path, const std::string& body,
                                     const std::string&, const std::string&) { return service.post(path, body); });
        // The first function reports whether capture is possible, read from supported on each
        // call; the capture itself fills a two-byte JPEG, with a 1920x1080 source scaled to a
        // 1536x864 output.
        captureSeam().install({[this] { return supported.load(); },
                          [](ScreenPoint, CaptureResult& out) {
                              out.jpeg = {0xff, 0xd8};
                              out.region = {0, 0, 1920, 1080};
                              out.srcW = 1920;
                              out.srcH = 1080;
                              out.outW = 1536;
                              out.outH = 864;
                              return true;
                          }});
        LivePillPort port;
        // Records the session's click flag and wakes waitCreated. The returned handle is &pill,
        // which setState and destroy ignore.
        port.create = [this](std::atomic<bool>* clicked) -> void* {
            std::lock_guard<std::mutex> g(pill.m);
            pill.clicked = clicked;
            pill.cv.notify_all();
            return &pill;
        };
        port.setState = [this](void*, LivePillState s) {
            std::lock_guard<std::mutex> g(pill.m);
            pill.states.push_back(s);
        };
        port.pump = [this] {
            std::lock_guard<std::mutex> g(pill.m);
            ++pill.pumps;
            pill.cv.notify_all();
        };
        port.destroy = [this](void*) {
            std::lock_guard<std::mutex> g(pill.m);
            pill.destroyed = true;
            pill.cv.notify_all();
        };
        livePillSeam().install(port);
        // Any non-zero stop flag counts as a stop. It is checked after the loop, so a stop already
        // set when playback starts is counted as stopped even with finishAtOnce true.
        pcmPlayerSeam().install([this](std::atomic<std::uint8_t>& stop, const PcmBytes&) {
            std::unique_lock<std::mutex> g(player.m);
            ++player.started;
            player.cv.notify_all();
            while (!player.finishAtOnce && !stop.load()) player.cv.wait_for(g, std::chrono::milliseconds(2));
            if (stop.load()) {
                ++player.stopped;
                return false;
            }
            ++player.finished;
            return true;
        });
    }
    ~LiveTest() override {
        // The session is stopped first and held calls are drained before summaries are awaited;
        // the seams are reset only after that, so no call still running reaches a reset seam.
        stopLiveSession();
        service.drain();
        waitSummaries();
        pcmPlayerSeam().reset();
        livePillSeam().reset();
        captureSeam().reset();
        transportSeam().reset();
        // The session and shutdown state outlive each test, so the quit request and last error are
        // cleared for the next one.
        clearShutdownRequest();
        liveSession().state.lock()->lastError.clear();
    }
    // Summaries run detached; the test's folders must outlive them.
    void waitSummaries() {
        // Waits until the written count reaches both the expectSummary target and the number of
        // summaries started; with none expected and none started it returns at once.
        LiveSession& s = liveSession();
        std::unique_lock<std::mutex> g(s.summaryLock);
        s.summaryDone.wait(g, [&] {
            return s.summariesWritten >= summariesExpected && s.summariesWritten >= s.summariesStarted;
        });
    }
    void expectSummary() {
        std::lock_guard<std::mutex> g(liveSession().summaryLock);
        // The target is one above the current count, so call this before the action that starts
        // the summary. For example, with 2 written the target becomes 3.
        summariesExpected = liveSession().summariesWritten + 1;
    }
    std::string assistReply(const std::string& transcript, bool audio = true) {
        json r = {{"speech", "Sure."}, {"transcript", transcript}};
        // 3200 bytes of 0x01 as the spoken answer; without audio the reply carries only speech and
        // transcript.
        if (audio) r["audio_pcm_b64"] = base64Encode(std::string(3200, '\1'));
        return r.dump();
    }
    bool start() {
        std::string reason;
        bool ok = startLiveSession(reason);
        // Even a successful start must leave the reason empty.
        EXPECT_EQ(reason, "");
        return ok;
    }

public:
    // Members are built before the constructor body runs, so the app folder and secrets already
    // exist when consent and settings are written.
    test::ScopedAppData data;
    test::StandInSecrets secrets;
    Service service;
    Pill pill;
    Player player;
    test::FakeMic mic;
    // Declared after mic, so it is built after mic and destroyed before it.
    test::ScopedFakeMic micScope{mic};
    // Read by the capture seam's first function on each call, so a test can flip it between
    // starts.
    std::atomic<bool> supported{true};
    std::uint32_t summariesExpected = 0;
};

TEST_F(LiveTest, EachRefusedStartNamesItsReason) {
    struct Case {
        const char* reason;
        std::function<void(LiveTest&)> setUp;
    } cases[] = {
        {"no_consent",
         [](LiveTest&) {
             updateAssistantSettings([](AssistantSettings& s) {
                 s.consented = false;
                 return true;
             });
         }},
        {"paused", [](LiveTest&) { settingSet("paused", "1"); }},
        {"unsupported_os", [](LiveTest& t) { t.supported = false; }},
        {"signed_out", [](LiveTest&) { settingSet("auth_token", ""); }},
        {"offline", [](LiveTest& t) { t.service.offline("/session/start"); }},
        {"device_blocked", [](LiveTest& t) { t.service.script("/session/start", {R"({"error":"device_blocked"})"}); }},
        {"quitting", [](LiveTest&) { requestShutdown(); }},
    };
    // Each case starts from a consenting, unpaused, signed-in user on a supported system with a
    // good session reply, then breaks exactly one of these.
    for (const Case& c : cases) {
        updateAssistantSettings([](AssistantSettings& s) {
            s.consented = true;
            s.paused = false;
            return true;
        });
        settingSet("auth_token", "account");
        supported = true;
        service.script("/session/start", {R"({"token":"sess-1"})"});
        c.setUp(*this);
        int before = service.count("/session/start");
        std::string reason;
        EXPECT_FALSE(startLiveSession(reason)) << c.reason;
        EXPECT_EQ(reason, c.reason);
        EXPECT_FALSE(aiRunning()) << c.reason;
        bool asked = service.count("/session/start") > before;
        // Only offline and device_blocked reach the service; every other refusal is decided before
        // /session/start is asked.
        bool shouldAsk = std::string(c.reason) == "offline" || std::string(c.reason) == "device_blocked";
        EXPECT_EQ(asked, shouldAsk) << c.reason;
        // Clears the quit request set by the "quitting" case, which would otherwise refuse every
        // later start.
        clearShutdownRequest();
    }
    // Through the page: "aiToggle" answers nothing and leaves the reason.
    settingSet("auth_token", "");
    // aiToggle returns nothing, so the reason is polled from aiLastError instead of being read
    // once.
    aiToggle();
    ASSERT_TRUE(test::pollUntil([] { return aiLastError() == "signed_out"; }));
    EXPECT_FALSE(aiRunning());
}

// The program is quitting for the scope's length, and not after it, even
// when an assertion fails in between.
class ScopedQuitting {
public:
    ScopedQuitting() { requestShutdown(); }
    ~ScopedQuitting() { clearShutdownRequest(); }
    // Copying is deleted so that only one object clears the request.
    ScopedQuitting(const ScopedQuitting&) = delete;
    ScopedQuitting& operator=(const ScopedQuitting&) = delete;
};

TEST_F(LiveTest, NothingStartsOnceTheProgramQuits) {
    ASSERT_TRUE(grantAssistantConsent());
    test::VoiceRecord voice;
    test::ScopedVoicePort voicePortScope(voice);
    SmartMode& m = smartModeInstance();
    LiveSession& live = liveSession();
    struct Case {
        const char* what;
        const char* answer;  // conversation mode answers nothing
        std::function<std::string()> start;
        // The flag or thread a start that went ahead would have left.
        std::function<bool()> started;
    } cases[] = {
        {"arm", "quitting",
         [&m] {
             std::string err;
             return m.arm(parseHoldCombo("win+alt"), err) ? std::string("armed") : err;
         },
         [&m] { return m.armed.load() || m.hold.watching() || remindersRunning(); }},
        {"conversation", "",
         [] {
             startConversation();
             return std::string();
         },
         [&m] { return m.conversation.load() || m.conversationLoop.running(); }},
        {"live session", "quitting",
         [] {
             std::string reason;
             return startLiveSession(reason) ? std::string("started") : reason;
         },
         [&live] { return live.active.load() || live.worker.running(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            ScopedQuitting quitting;
            std::size_t heard = voice.snapshot().size();
            EXPECT_EQ(c.start(), c.answer);
            EXPECT_FALSE(c.started());
            EXPECT_EQ(voice.snapshot().size(), heard) << "the voice task heard from a refused start";
        }
        // Undoes whatever a start that went ahead left behind.
        m.disarm();
        stopLiveSession();
    }
    // Across all three cases the microphone was never opened and no session token was asked for.
    EXPECT_EQ(mic.opens, 0);
    EXPECT_EQ(service.count("/session/start"), 0);
}

TEST_F(LiveTest, AStartWithoutAMicrophoneEndsWithNoMic) {
    // The start itself still succeeds; the failed open surfaces afterwards as the session's error.
    mic.openFails = true;
    ASSERT_TRUE(start());
    // Waiting for the open attempt ensures the failure happened before the stop, so the error read
    // after it is no_mic.
    mic.waitOpened(1);
    stopLiveSession();
    EXPECT_EQ(aiLastError(), "no_mic");
    EXPECT_FALSE(aiRunning());
}

TEST_F(LiveTest, AMicrophoneLostMidSessionEndsItWithNoMic) {
    ASSERT_TRUE(start());
    pill.waitCreated();
    {
        // Set under the fake microphone's lock, since the fake reads it from the capture thread.
        std::lock_guard<std::mutex> g(mic.m);
        mic.lose = true;
    }
    pill.waitDestroyed();
    EXPECT_FALSE(aiRunning());
    EXPECT_EQ(aiLastError(), "no_mic");
}

TEST_F(LiveTest, AClickOnThePillEndsTheSessionWhileAReplyIsHeld) {
    {
        // Held before the start, so the first turn's /assist call blocks inside the fake.
        std::lock_guard<std::mutex> g(service.m);
        service.holdAssist = true;
    }
    ASSERT_TRUE(start());
    pill.waitCreated();
    mic.feed(test::spokenUtterance());
    service.waitCount("/assist", 1);
    // The worker is inside the turn; the pill is still pumped and its click
    // is seen.
    pill.clicked->store(true);
    test::returnsWithin(std::chrono::seconds(20), "the session ends on the click", [this] {
        pill.waitDestroyed();
        return true;
    });
    EXPECT_FALSE(aiRunning());
    // Lets the held call return; the fixture's drain would also do this.
    service.release();
}

TEST_F(LiveTest, EitherHandsFreeModeEndsTheOther) {
    test::VoiceRecord voice;
    test::ScopedVoicePort port(voice);
    SmartMode& m = smartModeInstance();
    startConversation();
    ASSERT_TRUE(m.conversation);
    ASSERT_TRUE(start());
    // Starting the live session ended conversation mode.
    EXPECT_FALSE(m.conversation) << "conversation mode kept listening beside the live session";
    EXPECT_FALSE(m.conversationLoop.running());
    pill.waitCreated();
    // Starting conversation mode ends the live session that is already running.
    startConversation();
    EXPECT_FALSE(aiRunning()) << "the live session kept listening beside conversation mode";
    EXPECT_FALSE(liveSession().worker.running());
    EXPECT_TRUE(m.conversation);
    stopConversation();
}

// Switched off or paused while the session waits for a turn's reply: it ends
// at once without the reply, its pill goes, the page reads why, and the user
// hears it once. Disarming ends it too.
TEST_F(LiveTest, ScreenAndMicrophoneOffAPauseOrDisarmingEndsTheRunningSession) {
    test::VoiceRecord voice;
    test::ScopedVoicePort port(voice);
    test::ScopedSwitchesFollowed follow;
    // Holds /assist and counts the calls before feeding speech, so the wait is relative and works
    // again on each loop pass.
    auto running = [this] {
        EXPECT_TRUE(start());
        pill.waitCreated();
        {
            std::lock_guard<std::mutex> g(service.m);
            service.holdAssist = true;
        }
        const int asked = service.count("/assist");
        mic.feed(test::spokenUtterance());
        service.waitCount("/assist", asked + 1);
    };
    auto ended = [this](const char* how) {
        test::returnsWithin(std::chrono::seconds(30), std::string("the session ends on ") + how, [this] {
            pill.waitDestroyed();
            return true;
        });
        EXPECT_FALSE(aiRunning()) << how;
        EXPECT_TRUE(test::pollUntil([] { return !liveSession().worker.running(); })) << how;
        service.release();
        std::lock_guard<std::mutex> g(pill.m);
        // Resets the pill record so the next pass's waitCreated and waitDestroyed wait for a new
        // pill.
        pill.destroyed = false;
        pill.clicked = nullptr;
    };
    // For each switch: turning it off ends the session with its reason and one spoken notice, a
    // new start is refused with the same reason, and then the switch is turned back on.
    for (const test::ListeningSwitch& s : test::kListeningSwitches) {
        running();
        ASSERT_EQ(settingSet(s.key, s.off), 0);
        ended(s.key);
        EXPECT_EQ(aiLastError(), s.reason);
        EXPECT_EQ(voice.count("say:" + std::string(s.said)), 1) << s.key;
        std::string reason;
        EXPECT_FALSE(startLiveSession(reason));
        EXPECT_EQ(reason, s.reason);
        ASSERT_EQ(settingSet(s.key, s.on), 0);
    }
    running();
    smartModeInstance().disarm();
    ended("disarming");
    // Counted over every pass: no held reply was played after its session ended.
    EXPECT_EQ(player.started, 0) << "a reply given up on was played";
}

TEST_F(LiveTest, AnUtteranceIsAskedPlayedAndSummarisedWhenThePillIsClicked) {
    service.script("/assist", {assistReply("what is on my screen")});
    ASSERT_TRUE(start());
    pill.waitCreated();
    EXPECT_EQ(aiLastError(), "");
    mic.feed(test::spokenUtterance());
    service.waitCount("/assist", 1);
    json asked = json::parse(service.body("/assist"));
    EXPECT_EQ(asked.value("conversation_id", ""), liveSession().state.lock()->sessionId);
    EXPECT_EQ(liveSession().state.lock()->sessionId.size(), 36u);
    EXPECT_FALSE(asked.value("image_jpeg_b64", "").empty()) << asked.dump().substr(0, 200);
    ASSERT_TRUE(test::pollUntil([&] { return liveSession().turns.load() == 1; }));
    EXPECT_EQ(player.finished, 1);

    // Set before the click, because the click starts the summary.
    expectSummary();
    pill.clicked->store(true);
    pill.waitDestroyed();
    waitSummaries();
    // Stop comes only after the summary is written; the summary request reuses the session id as
    // its conversation_id.
    stopLiveSession();
    EXPECT_EQ(service.count("/summarize"), 1);
    EXPECT_EQ(json::parse(service.body("/summarize")).value("conversation_id", ""), liveSession().state.lock()->sessionId);
    json history = loadAssistantHistory();
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0].value("title", ""), "Checked the disk");
    // The pill went red while the speech was heard, then thinking, speaking, listening.
    EXPECT_TRUE(pill.everHearing());
}

TEST_F(LiveTest, GoodbyeEndsTheSessionAfterItsAnswerAndByteDoesNot) {
    // Replies are served in order: the first turn hears "byte", the second the goodbye.
    service.script("/assist", {assistReply("byte"), assistReply("Bye, Tamsel!")});
    ASSERT_TRUE(start());
    pill.waitCreated();
    mic.feed(test::spokenUtterance());
    ASSERT_TRUE(test::pollUntil([&] { return liveSession().turns.load() == 1; }));
    EXPECT_TRUE(aiRunning()) << "\"byte\" ended the session";

    expectSummary();
    mic.feed(test::spokenUtterance());
    pill.waitDestroyed();
    EXPECT_FALSE(aiRunning());
    // Both answers played to the end, the goodbye's included, before the session closed.
    EXPECT_EQ(player.finished, 2) << "the goodbye's answer plays out";
    waitSummaries();
    stopLiveSession();
}

TEST_F(LiveTest, NoAnsweredTurnWritesNoHistory) {
    // An error reply counts as no answered turn, so the stop finds nothing to summarise.
    service.script("/assist", {R"({"error":"server_busy"})"});
    ASSERT_TRUE(start());
    pill.waitCreated();
    mic.feed(test::spokenUtterance());
    service.waitCount("/assist", 1);
    stopLiveSession();
    EXPECT_EQ(liveSession().turns.load(), 0u);
    EXPECT_EQ(service.count("/summarize"), 0);
    EXPECT_EQ(loadAssistantHistory().size(), 0u);
}

TEST_F(LiveTest, MutedAudioIsNeverSentAndThePillNeverTurnsRed) {
    service.script("/assist", {assistReply("first"), assistReply("hello")});
    ASSERT_TRUE(start());
    pill.waitCreated();
    // One answered turn first: from then on the worker pumps the pill only
    // in its listening loop (the waits for the clips and the reply pump it
    // too, without draining the microphone).
    mic.feed(test::spokenUtterance(2000));
    ASSERT_TRUE(test::pollUntil([&] { return liveSession().turns.load() == 1; }));
    // The status HUD's microphone toggle; true mutes and false unmutes.
    std::function<void(bool)> toggle = statusHud().shared.lock()->onMicToggle;
    ASSERT_TRUE(toggle);
    toggle(true);
    pill.resetHearing();
    // Speech at amplitude 5000 is fed while muted, and 3000 after unmuting, so the peak of the
    // clip sent tells which speech it holds.
    mic.feed(test::spokenUtterance(5000));
    mic.waitDelivered();
    // The pump count is taken after delivery, so three more pumps cover a full listening pass over
    // the muted audio.
    pill.waitPumps(3);  // a whole pass of the worker after the audio arrived
    EXPECT_FALSE(pill.everHearing());

    toggle(false);
    mic.feed(test::spokenUtterance(3000));
    service.waitCount("/assist", 2);
    stopLiveSession();
    EXPECT_EQ(service.count("/assist"), 2);
    // The clip sent after the first turn is the speech heard after unmuting.
    json asked = json::parse(service.body("/assist", 1));
    std::string wav = base64Decode(asked.value("audio_wav_b64", ""));
    ASSERT_GT(wav.size(), 44u) << asked.dump().substr(0, 300);
    int peak = 0;
    // Reads little-endian 16-bit samples after the 44-byte header. A peak of exactly 3000 shows
    // that none of the muted 5000 speech was included.
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(
                                  static_cast<std::uint16_t>(static_cast<std::uint8_t>(wav[i]) |
                                                             (static_cast<std::uint8_t>(wav[i + 1]) << 8))))));
    EXPECT_EQ(peak, 3000);
}

TEST_F(LiveTest, AnExpiredTokenIsRenewedOnceAndTheTurnAskedAgain) {
    // The unauthorized reply makes the session fetch sess-2 and ask the same turn again, which
    // then succeeds: two starts, two asks, one turn.
    service.script("/session/start", {R"({"token":"sess-1"})", R"({"token":"sess-2"})"});
    service.script("/assist", {R"({"error":"unauthorized"})", assistReply("hello")});
    ASSERT_TRUE(start());
    pill.waitCreated();
    mic.feed(test::spokenUtterance());
    ASSERT_TRUE(test::pollUntil([&] { return liveSession().turns.load() == 1; }));
    EXPECT_EQ(service.count("/session/start"), 2);
    EXPECT_EQ(service.count("/assist"), 2);
}

TEST_F(LiveTest, AStopDoesNotWaitForAHeldReplyAndCutsAPlayingAnswer) {
    {
        std::lock_guard<std::mutex> g(service.m);
        service.holdAssist = true;
    }
    ASSERT_TRUE(start());
    pill.waitCreated();
    mic.feed(test::spokenUtterance());
    service.waitCount("/assist", 1);
    test::returnsWithin(std::chrono::seconds(20), "stop while /assist is held", [] {
        stopLiveSession();
        return true;
    });
    EXPECT_FALSE(aiRunning());
    service.release();

    // An answer that is playing is stopped by the end of the session.
    player.finishAtOnce = false;
    service.script("/assist", {assistReply("tell me a long story")});
    ASSERT_TRUE(start());
    mic.feed(test::spokenUtterance());
    {
        std::unique_lock<std::mutex> g(player.m);
        // Waits until playback has begun, so the stop cuts a playing answer rather than one not
        // yet started.
        player.cv.wait(g, [&] { return player.started >= 1; });
    }
    stopLiveSession();
    EXPECT_EQ(player.stopped, 1);
    EXPECT_EQ(player.finished, 0);
}

TEST_F(LiveTest, BadRepliesDoNotEndTheSession) {
    service.script("/summarize", {"not json"});
    // Three replies: broken JSON, speech with no transcript or audio, and pointers at extreme
    // coordinates; only the last two count as turns.
    service.script("/assist", {"{broken", R"({"speech":"no sound"})",
                               R"({"speech":"there","transcript":"where","pointers":[{"type":"arrow","x":1e300,"y":-1e300,"label":"x"}]})"});
    ASSERT_TRUE(start());
    pill.waitCreated();
    for (int i = 0; i < 3; ++i) {
        mic.feed(test::spokenUtterance());
        service.waitCount("/assist", i + 1);
    }
    ASSERT_TRUE(test::pollUntil([&] { return liveSession().turns.load() == 2; }));
    EXPECT_TRUE(aiRunning());
    EXPECT_EQ(player.started, 0) << "a reply without audio plays nothing";
    expectSummary();
    stopLiveSession();
    waitSummaries();
    json history = loadAssistantHistory();
    ASSERT_EQ(history.size(), 1u);
    // The unparsable summary falls back to the title "Assistant session", and the history entry is
    // still written.
    EXPECT_EQ(history[0].value("title", ""), "Assistant session");
}

}  // namespace
}  // namespace tamsel
