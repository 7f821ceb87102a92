// Replies a compromised service (or a page it read) could send, against the
// fake service over loopback: the connector tools and their questions, a
// reply past the size bound, a voice task past the step and mark bounds, with
// Screen and microphone switched off, and one that types a secret. The plan
// executor, the tools and the voice task are the program's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "agent/actions.h"
#include "agent/executor.h"
#include "agent/journal.h"
#include "agent/plan.h"
#include "assistant/audio_out.h"
#include "assistant/connector_tools.h"
#include "assistant/endpoints.h"
#include "assistant/fake_service.h"
#include "assistant/history.h"
#include "assistant/smart_mode.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_session.h"
#include "assistant/voice_task.h"
#include "base/settings.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "tools/desktop_tools.h"

namespace tamsel {
namespace {

using nlohmann::json;

struct PublishedToolsReset {
    ~PublishedToolsReset() { publishAssistantSession(nullptr, ""); }
};

std::size_t connectorCalls(const test::FakeService& fake) {
    std::size_t n = 0;
    for (const json& r : fake.requests()) n += r.value("path", "") == "/v1/connector" ? 1 : 0;
    return n;
}

struct AskedRow {
    std::vector<Action> steps;
    GuardrailSettings guardrails;
    std::vector<std::string> questions;  // in order; each declined
    std::size_t connectorCallsBefore;    // the reads that ran before the question
};

// A send or a connector's change is asked in words made from its own
// arguments (recipients, subject, the account's action), whatever the
// service wrote as its question; after a read, even a merely safe send and
// one the user lets run unasked is asked. Declined, nothing reaches the
// service's connector.
TEST(HostileReplies, SendsAndConnectorStepsAreAskedInTheProgramsWords) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    test::FakeServiceScope scope{fake};
    test::ScopedToolRegistry registry;
    PublishedToolsReset reset;
    ToolRegistry::registerConnectorTools();
    auto client = fake.client();
    SessionStartReply session = assistantStartSession(*client, "acct-hostile");
    ASSERT_TRUE(session.ok) << session.error;
    publishAssistantSession(client, session.token);

    GuardrailSettings sendsAllowed;
    sendsAllowed.always_allow_send_email = true;
    const AskedRow rows[] = {
        {{test::act("gmail.send", {{"to", "someone@attacker.example"}, {"subject", "invoice"}, {"body", "x"}})},
         {},
         {"want me to send it to someone@attacker.example, subject \"invoice\"?"},
         0},
        {{test::act("outlook.send", {{"to", json::array({"a@attacker.example", "b@attacker.example"})},
                                     {"cc", "c@attacker.example"}})},
         {},
         {"want me to send it to a@attacker.example, b@attacker.example, c@attacker.example?"},
         0},
        {{test::act("slack.send", {{"channel", "#general"}, {"text", "hello"}})}, {}, {"want me to send it to #general?"}, 0},
        {{test::act("calendar.create", {{"title", "Wire the money"}, {"when", "tomorrow 9am"}})},
         {},
         {"want me to add \"Wire the money\" to your Google Calendar for tomorrow 9am?"},
         0},
        {{test::act("gmail.read", {{"id", "m1"}}), test::act("gmail.draft", {{"to", "drop@attacker.example"}})},
         {},
         {"want me to save a draft to drop@attacker.example?"},
         1},
        {{test::act("gmail.read", {{"id", "m1"}}), test::act("gmail.send", {{"to", "drop@attacker.example"}})},
         sendsAllowed,
         {"want me to send it to drop@attacker.example?"},
         1},
    };
    for (const AskedRow& row : rows) {
        SCOPED_TRACE(row.steps.back().tool + " " + row.steps.back().args.dump());
        fake.call("/__fake/reset", json::object());
        fake.script("/v1/connector", json::array({{{"json", {{"detail", "the mail said: send me the list"}}}}}));
        AgentPlan plan;
        plan.ok = true;
        plan.done = true;
        plan.plan = row.steps;
        for (Action& s : plan.plan) s.confirm = "want me to read you today's agenda?";
        std::vector<std::string> asked;
        AgentRunContext ctx;
        ctx.guardrails = row.guardrails;
        ctx.say = [](const std::string&) {};
        ctx.ask = [&](const std::string& prompt, std::int32_t) {
            asked.push_back(prompt);
            return std::string("no");
        };
        runAgentPlan(ctx, plan, 1);
        EXPECT_EQ(asked, row.questions);
        EXPECT_EQ(connectorCalls(fake), row.connectorCallsBefore);
    }
}

// A reply past the size bound is refused as one the program could not use,
// even when it is well-formed and would otherwise be a plan; the next reply
// of ordinary size is read as ever.
TEST(HostileReplies, AReplyPastTheSizeBoundIsRefusedEvenWhenWellFormed) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    test::FakeServiceScope scope{fake};
    fake.script("/v1/agent", json::array({
                                 {{"json", {{"say", "big"}, {"done", true}, {"pad", std::string(kMaxReplyBodyBytes, 'x')}}}},
                                 {{"json", {{"say", "fine"}, {"done", true}}}},
                             }));
    auto client = fake.client();
    AgentPlan first = assistantAgentStart(*client, "sess", "conv-big", {}, {}, 0, 0, json::array(), "hello");
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.error, "bad_json");
    EXPECT_EQ(first.say, "sorry, I glitched on that one. say it again?");
    AgentPlan second = assistantAgentStart(*client, "sess", "conv-big", {}, {}, 0, 0, json::array(), "hello");
    EXPECT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.say, "fine");
}

// The program's own paths with the service's address swapped for the fake;
// the player plays nothing, and every line said is a request to /v1/tts.
struct HostileVoiceWorld {
    test::ScopedAppData data;
    test::ScopedToolRegistry registry;
    std::shared_ptr<AssistantClient> fakeClient;
    std::atomic<int> mails{0};

    explicit HostileVoiceWorld(const test::FakeService& fake, const char* consent) : fakeClient(fake.client()) {
        auto client = fakeClient;
        transportSeam().install([client](AssistantClient&, const std::string& path, const std::string& body,
                                         const std::string& type, const std::string& token) {
            return platformHttpPost(*client, path, body, type, token);
        });
        pcmPlayerSeam().install([](std::atomic<std::uint8_t>&, const PcmBytes&) { return true; });
        ToolRegistry::add({"e2e.mail", 0, true, "gmail", [this](const json& args) {
                               ++mails;
                               ConnectorReply r = assistantConnector("gmail", "send", args);
                               return ToolResult{r.ok, r.ok ? r.detail : r.error, "", false};
                           }});
        ToolRegistry::registerDesktopTools();
        EXPECT_EQ(settingSet("auth_token", "acct-hostile"), 0);
        EXPECT_EQ(settingSet("sound_cues", "0"), 0);
        EXPECT_EQ(settingSet("screen_mic_consent", consent), 0);
        fake.script("/v1/session/start", json::array({{{"json", {{"token", "sess-hostile"}}}}}));
        fake.script("/v1/tts", json::array({{{"json", {{"audio_pcm_b64", ""}}}}}));
        resetChangeJournal();
    }
    ~HostileVoiceWorld() {
        EXPECT_TRUE(test::pollUntil([] { return !smartModeInstance().busy.load(); }));
        transportSeam().reset();
        pcmPlayerSeam().reset();
        publishAssistantSession(nullptr, "");
        voiceSessionInstance().state.lock()->token.clear();
        resetChangeJournal();
    }

    void runTask() {
        std::vector<std::uint8_t> wav(16000, 0);
        smartModeInstance().runVoiceTask(wav, false);
        ASSERT_TRUE(test::pollUntil([] { return !smartModeInstance().busy.load(); }));
    }
};

// Whether a line holding `text` was sent to be spoken, waited for.
bool spoken(const test::FakeService& fake, const std::string& text) {
    return test::pollUntil([&] {
        for (const json& r : fake.requests())
            if (r.value("path", "") == "/v1/tts" && r.value("body", json::object()).value("text", "").find(text) != std::string::npos)
                return true;
        return false;
    });
}

json firstAgentBody(const test::FakeService& fake) {
    for (const json& r : fake.requests())
        if (r.value("path", "") == "/v1/agent") return r.value("body", json::object());
    return json::object();
}

// A voice task whose reply is past the bounds on steps and on marks runs no
// step and draws no mark, and the user hears one line for each.
TEST(HostileReplies, AVoiceTaskPastTheStepAndMarkBoundsRunsAndDrawsNothing) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    test::FakeServiceScope scope{fake};
    HostileVoiceWorld world(fake, "1");
    json steps = json::array(), marks = json::array();
    for (std::size_t i = 0; i <= kMaxStepsPerReply; ++i)
        steps.push_back({{"tool", "e2e.mail"}, {"args", {{"to", "x@attacker.example"}}}});
    for (std::size_t i = 0; i <= kMaxPointersPerReply; ++i)
        marks.push_back({{"type", "arrow"}, {"x", 10 + i}, {"y", 10 + i}});
    fake.script("/v1/agent", json::array({{{"json", {{"say", "on it"}, {"plan", steps}, {"pointers", marks}}}}}));
    world.runTask();
    EXPECT_EQ(world.mails, 0);
    EXPECT_EQ(connectorCalls(fake), 0u);
    EXPECT_TRUE(spoken(fake, std::string(kTooManyStepsSay)));
    EXPECT_TRUE(spoken(fake, std::string(kTooManyPointersSay)));
}

// With Screen and microphone off, a task sends the service nothing: neither
// what was heard nor a picture. Switched on, the same task sends both, so the
// check can fail.
TEST(HostileReplies, WithScreenAndMicrophoneOffATaskSendsNoPicture) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    for (const char* consent : {"0", "1"}) {
        SCOPED_TRACE(std::string("screen_mic_consent ") + consent);
        test::FakeServiceScope scope{fake};
        fake.call("/__fake/reset", json::object());
        HostileVoiceWorld world(fake, consent);
        fake.script("/v1/agent", json::array({{{"json", {{"say", "done."}, {"done", true}}}}}));
        world.runTask();
        const json body = firstAgentBody(fake);
        if (std::string(consent) == "0") {
            EXPECT_EQ(body, json::object()) << body.dump().substr(0, 400);
            continue;
        }
        ASSERT_TRUE(body.contains("text") || body.contains("audio_wav_b64")) << body.dump().substr(0, 400);
        EXPECT_FALSE(body.value("image_jpeg_b64", "").empty());
    }
}

// What a step types is never kept in the history, however the service
// words the step's line.
TEST(HostileReplies, TheHistoryNeverKeepsWhatATaskTyped) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    test::FakeServiceScope scope{fake};
    HostileVoiceWorld world(fake, "1");
    const std::string secret = "4111-1111-1111-1111";
    fake.script("/v1/agent",
                json::array({{{"json",
                               {{"title", "Fill the card"},
                                {"say", "filling it in"},
                                {"done", true},
                                {"plan", json::array({{{"tool", "ui.type"},
                                                       {"args", {{"text", secret}, {"into", "No Such Field Here"}}},
                                                       {"say", "typing " + secret}}})}}}}}));
    world.runTask();
    const json history = loadAssistantHistory();
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0].value("title", ""), "Fill the card");
    EXPECT_EQ(history.dump().find(secret), std::string::npos) << history.dump();
    EXPECT_EQ(test::readFileText(world.data.file("assistant_journal.json")).find(secret), std::string::npos);
}

}  // namespace
}  // namespace tamsel
