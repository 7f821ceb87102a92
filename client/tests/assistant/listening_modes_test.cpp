// Push-to-talk, conversation mode, the Escape key and arming, with a fake
// microphone and the voice task's side recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "agent/actions.h"
#include "agent/tools.h"
#include "assistant/client.h"
#include "assistant/listening.h"
#include "assistant/live_session.h"
#include "assistant/smart_mode.h"
#include "assistant/voice_session.h"
#include "base/settings.h"
#include "base/shutdown.h"
#include "listen_fakes.h"
#include "overlay/status_hud.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "tools/reminder_tools.h"
#include "tools/reminders.h"

namespace tamsel {
namespace {

using test::pcmFrames;

// Leaves the controller as it found it, whatever the test did.
class ListeningTest : public ::testing::Test {
protected:
    ListeningTest() : mic_(mic), port_(voice) { grantAssistantConsent(); }
    ~ListeningTest() override {
        SmartMode& m = smartModeInstance();
        m.disarm();
        m.busy = false;
        m.micMuted = false;
        liveSession().active = false;
        setStatusHudMuted(false);
        clearShutdownRequest();
    }
    test::ScopedAppData data;
    test::FakeMic mic;
    test::VoiceRecord voice;

private:
    test::ScopedFakeMic mic_;
    test::ScopedVoicePort port_;
};

TEST_F(ListeningTest, PushToTalkSendsAFullClipAtOnceAndDropsAShortOne) {
    SmartMode& m = smartModeInstance();
    m.armed = true;

    // 0.2 s and then let go: too short to send.
    mic.feed(pcmFrames(10, 2000));
    startPushToTalk();
    ASSERT_TRUE(m.recording);
    mic.waitDelivered();
    m.recording = false;  // what a release does, with sendOnRelease set
    m.pushToTalk.wait();
    EXPECT_TRUE(voice.has("state:idle:"));
    EXPECT_EQ(voice.count("task:ptt"), 0);

    // 30 s goes to the task without waiting for the release.
    mic.feed(std::vector<std::uint8_t>(kPushToTalkMaxBytes, 1), 64000);
    startPushToTalk();
    voice.waitFor("task:ptt");
    m.pushToTalk.wait();
    EXPECT_FALSE(m.recording);
    ASSERT_EQ(voice.clips.size(), 1u);
    EXPECT_GE(voice.clips[0].size(), kPushToTalkMaxBytes + 44);
    auto events = voice.snapshot();
    EXPECT_EQ(events.front(), "state:listening:");
}

TEST_F(ListeningTest, PushToTalkStartsOnlyWhenNothingElseListens) {
    SmartMode& m = smartModeInstance();
    struct Case {
        const char* what;
        std::atomic<bool>* flag;
    } cases[] = {
        {"not armed", nullptr},
        {"a task runs", &m.busy},
        {"conversation mode listens", &m.conversation},
        {"the live session listens", &liveSession().active},
    };
    for (const Case& c : cases) {
        m.armed = c.flag != nullptr;
        if (c.flag) *c.flag = true;
        startPushToTalk();
        EXPECT_FALSE(m.recording) << c.what;
        EXPECT_FALSE(m.pushToTalk.running()) << c.what;
        if (c.flag) *c.flag = false;
    }
    ASSERT_EQ(settingSet("paused", "1"), 0);
    m.armed = true;
    startPushToTalk();
    EXPECT_FALSE(m.recording) << "paused";
    EXPECT_EQ(mic.opens, 0);
}

// Paused is one state: arming answers why it will not, conversation mode
// stays off and nothing shows as listening; on again, it arms.
TEST_F(ListeningTest, WhilePausedNothingArmsListensOrShowsAsListening) {
    SmartMode& m = smartModeInstance();
    ASSERT_EQ(settingSet("paused", "1"), 0);
    EXPECT_EQ(aiArm(), "paused");
    EXPECT_FALSE(m.armed);
    EXPECT_FALSE(m.hold.watching());
    startConversation();
    EXPECT_FALSE(aiConvOn());
    m.conversationLoop.wait();
    EXPECT_EQ(mic.opens, 0);
    for (const std::string& e : voice.snapshot()) EXPECT_EQ(e.find("state:listening"), std::string::npos) << e;

    ASSERT_EQ(settingSet("paused", "0"), 0);
    EXPECT_EQ(aiArm(), "1");
    EXPECT_TRUE(m.armed);
}

TEST_F(ListeningTest, PushToTalkClearsAStaleMute) {
    SmartMode& m = smartModeInstance();
    m.armed = true;
    setStatusHudMuted(true);
    m.micMuted = true;
    startPushToTalk();
    EXPECT_FALSE(statusHud().muted);
    EXPECT_FALSE(m.micMuted);
    m.sendOnRelease = false;
    m.recording = false;
    m.pushToTalk.wait();
}

TEST_F(ListeningTest, ConversationStartsOneLoopAndStopsIt) {
    SmartMode& m = smartModeInstance();
    setStatusHudMuted(true);
    startConversation();
    startConversation();
    mic.waitOpened(1);
    EXPECT_FALSE(statusHud().muted) << "a stale mute would show while the loop sends";
    mic.feed(test::spokenUtterance());
    voice.waitFor("task:conv");
    stopConversation();
    EXPECT_FALSE(m.conversation);
    EXPECT_FALSE(m.conversationLoop.running());
    EXPECT_EQ(mic.opens, 1);
    EXPECT_EQ(voice.count("abort"), 1);
    EXPECT_TRUE(voice.has("state:done:"));

    // Off already: the running task is still stopped, but nothing says "done".
    int done = voice.count("state:done:");
    stopConversation();
    EXPECT_EQ(voice.count("abort"), 2);
    EXPECT_EQ(voice.count("state:done:"), done);
}

TEST_F(ListeningTest, ConversationWithoutAMicrophoneEndsWithNoMic) {
    mic.openFails = true;
    startConversation();
    voice.waitFor("state:done:no_mic");
    stopConversation();
    EXPECT_FALSE(smartModeInstance().conversation);
}

TEST_F(ListeningTest, ConversationRefusesOnceTheProgramQuits) {
    requestShutdown();
    startConversation();
    EXPECT_FALSE(smartModeInstance().conversation);
    EXPECT_FALSE(smartModeInstance().conversationLoop.running());
}

TEST(ConversationPass, SkippedPassesDiscardWhatWasHeard) {
    ConversationListen l;
    int resumed = 0;
    auto resume = [&] { ++resumed; };
    auto half = test::joined({pcmFrames(20, 100), pcmFrames(20, 3000)});
    EXPECT_FALSE(conversationPass(l, false, half, resume));
    // A task starts (or the mute shows) in the middle of the speech.
    EXPECT_FALSE(conversationPass(l, true, pcmFrames(10, 3000), resume));
    EXPECT_FALSE(conversationPass(l, false, pcmFrames(40, 100), resume)) << "the half utterance was kept";
    EXPECT_EQ(resumed, 1);
    auto sent = conversationPass(l, false, test::spokenUtterance(), resume);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(resumed, 1);
}

// The loop keeps what it read of the pause switch until the settings change,
// whoever changes them.
TEST_F(ListeningTest, ThePauseSwitchFollowsEveryWriteOfTheSettings) {
    PauseSwitch pause;
    EXPECT_FALSE(pause.read());
    ASSERT_EQ(settingSet("paused", "1"), 0);
    EXPECT_TRUE(pause.read()) << "a write of this process";
    EXPECT_TRUE(pause.read());
    // Another writer, within the same tick of the file clock as likely as not.
    nlohmann::json file;
    {
        std::ifstream in(settingsFilePath());
        file = nlohmann::json::parse(in);
    }
    file["paused"] = false;
    {
        std::ofstream out(settingsFilePath(), std::ios::trunc);
        out << file.dump();
    }
    EXPECT_FALSE(pause.read()) << "a write behind the process's back";
    ASSERT_EQ(settingSet("voice", "local"), 0);
    ASSERT_EQ(settingSet("paused", "1"), 0);
    EXPECT_TRUE(pause.read());
    std::filesystem::remove(settingsFilePath());
    EXPECT_FALSE(pause.read()) << "no file: the defaults";
}

TEST_F(ListeningTest, EscapeDropsARecordingElseEndsConversationElseStopsTheTask) {
    SmartMode& m = smartModeInstance();
    // Recording: dropped, nothing else stopped.
    m.recording = true;
    m.sendOnRelease = true;
    onEscapeKey();
    EXPECT_FALSE(m.recording);
    EXPECT_FALSE(m.sendOnRelease);
    EXPECT_EQ(voice.count("abort"), 0);

    // Conversation mode: ended (its stop also stops the task).
    startConversation();
    mic.waitOpened(1);
    onEscapeKey();
    EXPECT_FALSE(m.conversation);
    EXPECT_FALSE(m.conversationLoop.running());
    EXPECT_TRUE(voice.has("state:done:"));
    EXPECT_EQ(voice.count("abort"), 1);

    // Otherwise: the task is stopped.
    onEscapeKey();
    EXPECT_EQ(voice.count("abort"), 2);
}

TEST_F(ListeningTest, ArmingNeedsConsentAndRefusesOnceQuitting) {
    ASSERT_EQ(updateAssistantSettings([](AssistantSettings& s) {
                  s.consented = false;
                  return true;
              }),
              StoreWrite::Saved);
    std::string err;
    SmartMode& m = smartModeInstance();
    EXPECT_FALSE(m.arm(parseHoldCombo("win+alt"), err));
    EXPECT_EQ(err, "no_consent");
    EXPECT_FALSE(m.armed);
    EXPECT_FALSE(m.hold.watching());
    EXPECT_EQ(aiArm(), "no_consent");

    grantAssistantConsent();
    requestShutdown();
    EXPECT_EQ(aiArm(), "quitting");
    EXPECT_FALSE(m.hold.watching());
}

// The user's "Screen and microphone" switch off: nothing opens the
// microphone, whichever way in, and each mode says where to allow it. An
// earlier consent does not outweigh the switch.
TEST_F(ListeningTest, WithScreenAndMicrophoneOffNothingListensAndEachModeSaysHowToAllowIt) {
    ASSERT_EQ(settingSet("screen_mic_consent", "0"), 0);
    ASSERT_TRUE(loadAssistantSettings().consented);
    SmartMode& m = smartModeInstance();
    m.armed = true;
    mic.feed(pcmFrames(50, 2000));
    const std::string refusal = "say:" + std::string(kNoConsentSay);

    startPushToTalk();
    EXPECT_FALSE(m.recording);
    m.pushToTalk.wait();
    EXPECT_EQ(voice.count(refusal), 1);
    EXPECT_TRUE(voice.has("state:done:no_consent"));

    startConversation();
    EXPECT_FALSE(m.conversation);
    m.conversationLoop.wait();
    EXPECT_EQ(voice.count(refusal), 2);

    // A direct start, as any other caller would make it.
    MicCapture direct;
    EXPECT_FALSE(micCaptureStart(direct));
    EXPECT_EQ(mic.opens, 0);

    std::string reason;
    EXPECT_FALSE(startLiveSession(reason));
    EXPECT_EQ(reason, "no_consent");

    m.armed = false;
    EXPECT_EQ(aiArm(), "no_consent");
    EXPECT_FALSE(m.hold.watching());

    // The user's switch on: it listens again.
    ASSERT_EQ(settingSet("screen_mic_consent", "1"), 0);
    EXPECT_EQ(aiArm(), "1");
    startPushToTalk();
    mic.waitOpened(1);
    m.recording = false;
    m.pushToTalk.wait();
}

// Switched off or paused while push-to-talk records or conversation mode
// listens: the listener ends at once, its microphone closed and what it heard
// dropped unsent, and the user hears why, once.
TEST_F(ListeningTest, ScreenAndMicrophoneOffOrAPauseEndsWhatAlreadyListens) {
    test::ScopedSwitchesFollowed follow;
    SmartMode& m = smartModeInstance();
    int opened = 0;
    for (const test::ListeningSwitch& s : test::kListeningSwitches) {
        SCOPED_TRACE(s.key);
        const std::string said = "say:" + std::string(s.said);
        m.armed = true;
        startPushToTalk();
        ASSERT_TRUE(m.recording);
        mic.waitOpened(++opened);
        mic.feed(pcmFrames(50, 2000));  // a second: enough to send
        mic.waitDelivered();
        ASSERT_EQ(settingSet(s.key, s.off), 0);
        EXPECT_FALSE(m.recording);
        ASSERT_TRUE(test::pollUntil([&] { return !m.pushToTalk.running(); })) << "push-to-talk still records";
        EXPECT_EQ(voice.count("task:ptt"), 0) << "the recording was sent";
        EXPECT_EQ(voice.count(said), 1);
        ASSERT_EQ(settingSet(s.key, s.on), 0);

        startConversation();
        ASSERT_TRUE(m.conversation);
        mic.waitOpened(++opened);
        const int done = voice.count("state:done:");
        ASSERT_EQ(settingSet(s.key, s.off), 0);
        EXPECT_FALSE(m.conversation);
        ASSERT_TRUE(test::pollUntil([&] { return !m.conversationLoop.running(); })) << "conversation mode still listens";
        EXPECT_EQ(voice.count("state:done:"), done + 1) << "the HUD and the glow stayed";
        EXPECT_EQ(voice.count(said), 2);
        // Already off: nothing more is said.
        ASSERT_EQ(settingSet(s.key, s.off), 0);
        EXPECT_EQ(voice.count(said), 2);
        ASSERT_EQ(settingSet(s.key, s.on), 0);
    }
    EXPECT_EQ(voice.count("task:conv"), 0);
}

TEST_F(ListeningTest, ArmingTwiceKeepsOneWatchAndDisarmingJoinsEverything) {
    SmartMode& m = smartModeInstance();
    EXPECT_EQ(aiArm(), "1");
    ASSERT_TRUE(m.hold.watching());
    auto watcher = m.hold.starts();
    std::size_t tools = ToolRegistry::instance().size();
    // One tool of every family arming registers.
    for (const char* name : {"sys.lock", "win.tweak", "tamsel.cleanup", "gmail.list", "journal.undo", "security.scan",
                             "ui.elements", "ui.ocr", "hw.monitor", "reminder.create", "app.launch"})
        EXPECT_EQ(ToolRegistry::instance().count(name), 1u) << name;
    EXPECT_TRUE(remindersRunning());

    EXPECT_EQ(aiArm(), "1");
    EXPECT_EQ(m.hold.starts(), watcher) << "a second hold and Escape watch";
    EXPECT_EQ(ToolRegistry::instance().size(), tools);

    // Disarming while a task runs and conversation mode listens.
    m.busy = true;
    startConversation();
    mic.waitOpened(1);
    m.disarm();
    EXPECT_TRUE(voice.has("abort"));
    EXPECT_FALSE(m.armed);
    EXPECT_FALSE(m.conversation);
    EXPECT_FALSE(m.hold.watching());
    EXPECT_FALSE(m.conversationLoop.running());
    EXPECT_FALSE(m.pushToTalk.running());
    EXPECT_FALSE(remindersRunning());

    // "off" disarms.
    EXPECT_EQ(aiArm(), "1");
    std::string err;
    EXPECT_TRUE(m.arm(parseHoldCombo("off"), err));
    EXPECT_FALSE(m.armed);
    EXPECT_FALSE(m.hold.watching());
}

// Arming registers the tools once per process; a test that arms afresh
// clears the mark and puts it back as it was.
class ScopedToolsUnregistered {
public:
    ScopedToolsUnregistered() : was_(voiceSessionInstance().toolsRegistered.exchange(false)) {}
    ~ScopedToolsUnregistered() { voiceSessionInstance().toolsRegistered = was_; }
    ScopedToolsUnregistered(const ScopedToolsUnregistered&) = delete;
    ScopedToolsUnregistered& operator=(const ScopedToolsUnregistered&) = delete;

private:
    bool was_;
};

ToolResult standInRun(const nlohmann::json&) { return {true, "stand-in", "", false}; }

bool runsStandIn(const ToolSpec& spec) {
    auto* fn = spec.run.target<ToolResult (*)(const nlohmann::json&)>();
    return fn && *fn == &standInRun;
}

TEST_F(ListeningTest, ArmingReplacesEveryFieldOfAToolRegisteredEarlierUnderTheSameName) {
    test::ScopedToolRegistry restoreTools;
    ScopedToolsUnregistered fresh;
    // What each family registers under the name, whatever stood there before.
    struct Case {
        const char* name;
        std::int32_t risk;
        bool connector;
        const char* connectorId;
    } cases[] = {
        {"file.delete", 2, false, ""},  {"sys.lock", 1, false, ""},      {"win.tweak", 1, false, ""},
        {"tamsel.cleanup", 1, false, ""}, {"tamsel.setting", 1, false, ""}, {"gmail.send", 1, true, "google"},
        {"journal.undo", 1, false, ""}, {"security.scan", 0, false, ""}, {"ui.ocr", 0, false, ""},
        {"hw.monitor", 0, false, ""},   {"reminder.create", 0, false, ""},
    };
    std::map<std::string, const ToolSpec*> slots;
    for (const Case& c : cases) {
        ToolRegistry::add({c.name, c.risk == 0 ? 2 : 0, !c.connector, "stand-in", standInRun});
        slots[c.name] = ToolRegistry::find(c.name);
    }
    ToolRegistry::add({"test.ownedByNoFamily", 2, true, "stand-in", standInRun});
    // Skills come last and take the risk of the tools their steps call: the
    // families' own tools, not the safe stand-ins above.
    std::filesystem::create_directories(data.path() / "skills");
    test::writeFileText(data.path() / "skills" / "purge.json",
                        R"({"name":"purge","steps":[{"tool":"win.tweak"},{"tool":"file.delete"}]})");

    ASSERT_EQ(aiArm(), "1");
    for (const Case& c : cases) {
        const ToolSpec* tool = ToolRegistry::find(c.name);
        ASSERT_NE(tool, nullptr) << c.name;
        EXPECT_EQ(tool, slots[c.name]) << c.name << ": a pointer taken before arming must stay valid";
        EXPECT_EQ(tool->name, c.name);
        EXPECT_EQ(tool->risk, c.risk) << c.name;
        EXPECT_EQ(tool->connector, c.connector) << c.name;
        EXPECT_EQ(tool->connectorId, c.connectorId) << c.name;
        EXPECT_TRUE(tool->run) << c.name;
        EXPECT_FALSE(runsStandIn(*tool)) << c.name << " still runs the stand-in";
    }
    const ToolSpec* kept = ToolRegistry::find("test.ownedByNoFamily");
    ASSERT_NE(kept, nullptr) << "arming dropped a tool no family owns";
    EXPECT_EQ(kept->risk, 2);
    EXPECT_TRUE(runsStandIn(*kept));
    const ToolSpec* skill = ToolRegistry::find("skill.purge");
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(skill->risk, 2) << "the skill was rated before the families replaced the stand-ins";
}

TEST(Reminders, OnlyPendingOnesGoToTheServiceAndAFiredOneIsSpoken) {
    Reminder a, b, c;
    a.id = "a";
    a.text = "water";
    b.id = "b";
    b.text = "done one";
    b.done = true;
    c.id = "c";
    c.text = "pills";
    auto sent = nlohmann::json::parse(pendingRemindersJson({a, b, c}));
    ASSERT_TRUE(sent.is_array());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["id"], "a");
    EXPECT_EQ(sent[1]["id"], "c");

    test::VoiceRecord voice;
    test::ScopedVoicePort port(voice);
    Reminder fired;
    fired.text = "take the pills";
    reminderFiredCallback(fired);
    EXPECT_EQ(voice.snapshot(), std::vector<std::string>{"say:Reminder: take the pills"});
}

}  // namespace
}  // namespace tamsel
