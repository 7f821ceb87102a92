// The connector tools over the real transport, against the fake service:
// what the service answers becomes the tool's result, a reply that never
// comes is "network", and the request carries the session's token and the
// step's arguments byte for byte.
#include <gtest/gtest.h>

#include "agent/executor.h"
#include "assistant/connector_tools.h"
#include "assistant/endpoints.h"
#include "assistant/fake_service.h"
#include "agent/actions.h"

namespace tamsel {
namespace {

using nlohmann::json;

// On scope exit this unpublishes the session with a null client and an empty token. Because it is
// declared after the registry, it runs before the registry's own cleanup, and it still runs when
// an ASSERT below returns early.
struct PublishedReset {
    ~PublishedReset() { publishAssistantSession(nullptr, ""); }
};

TEST(ConnectorToolsLive, ServiceAnswersBecomeResults) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    test::ScopedToolRegistry registry;
    PublishedReset reset;
    ToolRegistry::registerConnectorTools();

    // Runs one step through the executor with default guardrails. The code out-parameter must stay
    // empty for every tool, so each outcome here is carried by the ToolResult alone.
    auto run = [](const std::string& tool, const json& args) {
        Action step = test::act(tool);
        step.args = args;
        std::string code;
        ToolResult r = executeAction(GuardrailSettings{}, step, code);
        EXPECT_EQ(code, "") << tool;
        return r;
    };

    // With no session published yet, the tool fails on the client side and the fake logs no
    // request at all.
    ToolResult r = run("spotify.play", {{"song", "x"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "not connected to the Tamsel service");
    EXPECT_TRUE(fake.requests().empty());

    auto client = fake.client();
    SessionStartReply session = assistantStartSession(*client, "acct-1");
    ASSERT_TRUE(session.ok) << session.error;
    publishAssistantSession(client, session.token);
    // Clears the fake's log so that the session-start request is not counted. The size check below
    // expects exactly one entry per row.
    fake.call("/__fake/reset", json::object());

    // The six replies are used in order, one per row below: a detail, a service error code, a
    // dropped connection, a body that is JSON but not an object, an empty error string, and an
    // empty object.
    fake.script("/v1/connector", json::array({
                                     {{"json", {{"detail", "playing Blue in Green"}}}},
                                     {{"json", {{"error", "not_connected"}}}},
                                     {{"drop", true}},
                                     {{"body", "[1,2]"}},
                                     {{"json", {{"error", ""}}}},
                                     {{"json", json::object()}},
                                 }));
    // Non-ASCII text, a number and nested boolean and null values show that the arguments reach
    // the service unchanged.
    const json args = {{"query", "Blue in Green \u00e9"}, {"n", 2}, {"deep", {{"z", json::array({true, nullptr})}}}};
    struct Row {
        const char* tool;
        bool ok;
        std::string detail;
        std::string say;
    };
    // A "not_connected" code becomes a sentence that names the provider. A drop becomes "network"
    // and a non-object body becomes "bad_json". An empty error string still fails, with a generic
    // message. An empty object succeeds with an empty detail. Only the first row's detail is also
    // spoken.
    const Row rows[] = {
        {"spotify.play", true, "playing Blue in Green", "playing Blue in Green"},
        {"outlook.send", false,
         "microsoft isn't linked yet - the user can connect it in Tamsel under Tamsel AI, Connections", ""},
        {"gmail.send", false, "network", ""},
        {"dropbox.search", false, "bad_json", ""},
        {"notion.read", false, "couldn't reach notion", ""},
        {"research.answer", true, "", ""},
    };
    for (const auto& row : rows) {
        r = run(row.tool, args);
        EXPECT_EQ(r.ok, row.ok) << row.tool;
        EXPECT_EQ(r.detail, row.detail) << row.tool;
        EXPECT_EQ(r.say, row.say) << row.tool;
    }

    const json log = fake.requests();
    ASSERT_EQ(log.size(), std::size(rows));  // the dropped one was not sent again
    // The service and action sent need not match the tool's name. For example, the second and
    // third tools go out under a provider name and a renamed action.
    const std::pair<const char*, const char*> sentAs[] = {{"spotify", "play"},    {"microsoft", "mail.send"},
                                                          {"google", "gmail.send"}, {"dropbox", "search"},
                                                          {"notion", "read"},       {"research", "answer"}};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].value("path", ""), "/v1/connector");
        EXPECT_EQ(log[i]["headers"].value("authorization", ""), "Bearer " + session.token);
        // The raw bytes are compared with connectorBody, so key order and escaping must match
        // exactly, not just the parsed value.
        EXPECT_EQ(log[i].value("raw", ""), connectorBody(sentAs[i].first, sentAs[i].second, args)) << i;
        EXPECT_EQ(log[i]["body"]["args"], args) << i;
    }
}

}  // namespace
}  // namespace tamsel
