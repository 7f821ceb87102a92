// One voice task's road through the service, end to end over loopback: the
// session start, the first agent turn, a connector step run by the plan
// executor, and the replanning turn that reports it.
#include <gtest/gtest.h>

#include "agent/executor.h"
#include "agent/tools.h"
#include "assistant/endpoints.h"
#include "fake_service.h"

namespace tamsel {
namespace {

using nlohmann::json;

TEST(ServiceEndToEnd, SessionAgentConnectorContinuation) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    fake.script("/v1/session/start", json::array({{{"json", {{"token", "sess-e2e"}}}}}));
    fake.script("/v1/agent", json::array({
        {{"json", {{"title", "Mail the report"}, {"say", "on it"},
                   {"plan", json::array({{{"tool", "e2e.mail"}, {"args", {{"to", "boss@x.test"}}}, {"say", "sending"}}})}}}},
        {{"json", {{"say", "sent it"}, {"done", true}}}},
    }));
    fake.script("/v1/connector", json::array({{{"json", {{"detail", "sent to boss@x.test"}}}}}));

    // A connector tool as the connector family builds them: the service does the work.
    ToolRegistry::add({"e2e.mail", 0, true, "gmail", [](const json& args) {
                           ConnectorReply r = assistantConnector("gmail", "send", args);
                           return ToolResult{r.ok, r.ok ? r.detail : r.error, "", false};
                       }});

    auto client = fake.client();
    SessionStartReply session = assistantStartSession(*client, "acct-1");
    ASSERT_TRUE(session.ok) << session.error;
    publishAssistantSession(client, session.token);

    const Bytes wav{'R', 'I', 'F', 'F'};
    const Bytes jpeg{0xFF, 0xD8};
    AgentPlan first = assistantAgentStart(*client, session.token, "conv-e2e", wav, jpeg, 640, 480,
                                          ToolRegistry::listJson(), "mail the report to my boss");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.title, "Mail the report");

    AgentRunContext ctx;
    std::vector<std::string> spoken;
    ctx.say = [&](const std::string& line) { spoken.push_back(line); };
    ctx.replan = [&](const json& observations, const std::vector<std::uint8_t>& image, int w, int h) {
        return assistantAgentContinue(*client, session.token, "conv-e2e", observations, image, w, h);
    };
    AgentRunOutcome outcome = runAgentPlan(ctx, first, 8);
    publishAssistantSession(nullptr, "");

    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.stepsRun, 1);
    EXPECT_EQ(spoken, (std::vector<std::string>{"on it", "sent it"}));

    json log = fake.requests();
    ASSERT_EQ(log.size(), 4u) << log.dump();
    EXPECT_EQ(log[0]["path"], "/v1/session/start");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer acct-1");
    EXPECT_EQ(log[1]["path"], "/v1/agent");
    EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer sess-e2e");
    EXPECT_EQ(log[1]["body"]["text"], "mail the report to my boss");
    EXPECT_EQ(log[1]["body"]["audio_wav_b64"], "UklGRg==");
    EXPECT_EQ(log[1]["body"]["image_jpeg_b64"], "/9g=");
    EXPECT_EQ(log[1]["body"]["want_audio"], false);
    bool listed = false;
    for (const json& tool : log[1]["body"]["tools"]) {
        if (tool["name"] == "e2e.mail") listed = tool.value("connector", "") == "gmail";
    }
    EXPECT_TRUE(listed) << log[1]["body"]["tools"].dump();
    EXPECT_EQ(log[2]["path"], "/v1/connector");
    EXPECT_EQ(log[2]["headers"]["authorization"], "Bearer sess-e2e");
    EXPECT_EQ(log[2]["raw"], R"({"action":"send","args":{"to":"boss@x.test"},"service":"gmail"})");
    EXPECT_EQ(log[3]["path"], "/v1/agent");
    EXPECT_EQ(log[3]["body"]["conversation_id"], "conv-e2e");
    EXPECT_EQ(log[3]["body"]["step_results"],
              json::parse(R"([{"detail":"sent to boss@x.test","ok":true,"tool":"e2e.mail"}])"));
    EXPECT_FALSE(log[3]["body"].contains("image_jpeg_b64"));  // no new screenshot was taken
    EXPECT_EQ(log[3]["body"]["image_w"], 0);
}

}  // namespace
}  // namespace tamsel
