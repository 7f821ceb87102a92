// The connector tools: their table as the service sees it, the way each
// service answer becomes a tool result, and the arguments reaching the
// service exactly as the plan step carried them.
#include "assistant/connector_tools.h"

#include <gtest/gtest.h>

#include "agent/executor.h"
#include "assistant/client.h"
#include "base/text.h"
#include "agent/actions.h"

namespace tamsel {
namespace {

using nlohmann::json;

// One intercepted POST, with the token it carried, so tests can check what reached the service.
struct Posted {
    std::string path, body, token;
};

// A service that answers every POST with one scripted reply; the transport
// and the published session are put back at the end.
class ConnectorToolsTest : public ::testing::Test {
protected:
    // The registry member is built before this body runs, so it is in place before
    // registerConnectorTools is called. The installed transport records every request and returns
    // whatever reply holds at that moment.
    ConnectorToolsTest() {
        ToolRegistry::registerConnectorTools();
        transportSeam().install([this](AssistantClient&, const std::string& path, const std::string& body,
                                     const std::string&, const std::string& token) {
            posted.push_back({path, body, token});
            return reply;
        });
    }
    // Removing the seam and the published session means a test never inherits a connection, which
    // NothingGoesOutBeforeASession depends on.
    ~ConnectorToolsTest() override {
        transportSeam().reset();
        publishAssistantSession(nullptr, "");
    }
    // The session token "sess-1" is the one ArgumentsReachTheServiceAsTheyCame expects on every
    // request.
    void connect() { publishAssistantSession(std::make_shared<AssistantClient>("svc", "/v1", true, 0), "sess-1"); }
    // The third field is 1 here and in every scripted reply.
    void answer(const std::string& body) { reply = {body, true, 1}; }

    // The step goes through executeAction with default guardrails, the same path a plan step
    // takes. Every connector tool must finish with an empty code and must not report a screen
    // change.
    ToolResult run(const std::string& tool, json args = json::object()) {
        Action step = test::act(tool);
        step.args = std::move(args);
        std::string code;
        ToolResult r = executeAction(GuardrailSettings{}, step, code);
        EXPECT_EQ(code, "") << tool;
        EXPECT_FALSE(r.screenChanged) << tool;
        return r;
    }

    test::ScopedToolRegistry registry;
    // This stays default-constructed until a test sets it, so a test must script a reply before
    // anything posts.
    HttpPostResult reply;
    std::vector<Posted> posted;
};

TEST_F(ConnectorToolsTest, TwentyNineToolsAndTheirListing) {
    const auto& tools = connectorTools();
    ASSERT_EQ(tools.size(), 29u);
    EXPECT_STREQ(tools.front().name, "spotify.play");
    EXPECT_STREQ(tools.back().name, "research.answer");
    int sensitive = 0, connected = 0, speaking = 0;
    for (const auto& t : tools) {
        const ToolSpec* spec = ToolRegistry::find(t.name);
        ASSERT_NE(spec, nullptr) << t.name;
        EXPECT_EQ(spec->risk, t.risk) << t.name;
        EXPECT_EQ(spec->connector, t.connector) << t.name;
        EXPECT_EQ(spec->connectorId, t.connector ? t.service : "") << t.name;
        // The bools count as 0 or 1, so these sums count the sensitive tools, the tools with a
        // connector, and the tools that speak.
        sensitive += t.risk;
        connected += t.connector;
        speaking += t.speaks;
    }
    EXPECT_EQ(sensitive, 10);
    EXPECT_EQ(connected, 28);
    EXPECT_EQ(speaking, 15);

    // The listing includes other tools, so entries are matched to the table by name. Only tools
    // with a connector get a "connector" key, which is why a missing key is compared as "none".
    int listedWithConnector = 0;
    for (const json& entry : ToolRegistry::listJson()) {
        const std::string name = entry.at("name");
        auto it = std::find_if(tools.begin(), tools.end(), [&](const ConnectorTool& t) { return name == t.name; });
        if (it == tools.end()) continue;
        EXPECT_EQ(entry.value("connector", std::string("none")), it->connector ? it->service : "none") << name;
        EXPECT_EQ(entry.at("risk"), it->risk ? "sensitive" : "safe") << name;
        listedWithConnector += entry.contains("connector");
    }
    // This must equal the 28 tools that have a connector.
    EXPECT_EQ(listedWithConnector, 28);

    // Each tool posts its own service and action.
    connect();
    answer(R"({"detail":"ok"})");
    const std::pair<const char*, const char*> mapped[] = {{"outlook.event", R"("action":"calendar.create")"},
                                                          {"onedrive.search", R"("action":"drive.search")"},
                                                          {"gmail.send", R"("action":"gmail.send")"},
                                                          {"spotify.nowPlaying", R"("action":"nowPlaying")"},
                                                          {"research.answer", R"("service":"research")"}};
    // The log is cleared each time, so exactly one POST per tool proves that tool sent its own
    // request.
    for (const auto& [tool, part] : mapped) {
        posted.clear();
        run(tool);
        ASSERT_EQ(posted.size(), 1u) << tool;
        EXPECT_NE(posted[0].body.find(part), std::string::npos) << tool << ": " << posted[0].body;
    }
}

// Without a published session every tool fails before it reaches the transport, gives the same
// detail, and has nothing to say.
TEST_F(ConnectorToolsTest, NothingGoesOutBeforeASession) {
    for (const auto& t : connectorTools()) {
        ToolResult r = run(t.name, {{"q", "x"}});
        EXPECT_FALSE(r.ok) << t.name;
        EXPECT_EQ(r.detail, "not connected to the Tamsel service") << t.name;
        EXPECT_EQ(r.say, "") << t.name;
    }
    EXPECT_TRUE(posted.empty());
}

// For a success the detail is taken only when it is a string, and say holds it only for tools that
// speak. For not_connected the message names the linked service, for example outlook.send gives
// "microsoft"; an empty error falls back to "couldn't reach <service>", a non-string error gives
// server_error, a reply that never arrived gives network, and a body that is not a JSON object
// gives bad_json. Control characters in a detail pass through unchanged.
TEST_F(ConnectorToolsTest, RepliesBecomeResults) {
    connect();
    struct Row {
        const char* tool;
        const char* body;
        bool received;
        bool ok;
        std::string detail;
        std::string say;
    };
    const std::string linked = " isn't linked yet - the user can connect it in Tamsel under Tamsel AI, Connections";
    const std::vector<Row> rows = {
        {"spotify.play", R"({"detail":"playing Blue in Green"})", true, true, "playing Blue in Green", "playing Blue in Green"},
        {"spotify.queue", R"({"detail":"queued"})", true, true, "queued", ""},
        {"gmail.list", "{}", true, true, "", ""},
        {"research.answer", R"({"detail":7})", true, true, "", ""},
        {"outlook.send", R"({"error":"not_connected"})", true, false, "microsoft" + linked, ""},
        {"gmail.reply", R"({"error":"not_connected","detail":"x"})", true, false, "google" + linked, ""},
        {"notion.read", R"({"error":""})", true, false, "couldn't reach notion", ""},
        {"slack.send", R"({"error":"rate_limited"})", true, false, "rate_limited", ""},
        {"dropbox.link", R"({"error":{"code":1}})", true, false, "server_error", ""},
        {"drive.save", "", false, false, "network", ""},
        {"todo.add", "[]", true, false, "bad_json", ""},
        {"calendar.agenda", "<html>", true, false, "bad_json", ""},
        {"spotify.nowPlaying", R"({"detail":"a\u0001b"})", true, true, "a\x01" "b", "a\x01" "b"},
    };
    for (const auto& row : rows) {
        reply = {row.body, row.received, 1};
        ToolResult r = run(row.tool);
        EXPECT_EQ(r.ok, row.ok) << row.tool;
        EXPECT_EQ(r.detail, row.detail) << row.tool;
        EXPECT_EQ(r.say, row.say) << row.tool;
    }
}

TEST_F(ConnectorToolsTest, ArgumentsReachTheServiceAsTheyCame) {
    connect();
    answer(R"({"detail":"sent"})");
    // The arguments need not be objects: null, arrays, numbers and plain strings are forwarded
    // too, along with non-ASCII text, control characters, deep nesting, the largest uint64 and an
    // empty key.
    const json argsList[] = {
        json::object(),
        nullptr,
        json::array({1, "a", nullptr}),
        7,
        "just text",
        {{"to", "a@b.c"}, {"subject", "Grüße \u00e9"}, {"body", "line\nnext\t\x01"}, {"n", -1.5}, {"deep", {{"z", {1, 2}}}}},
        {{"BIG", 18446744073709551615ull}, {"", ""}},
    };
    for (const json& args : argsList) {
        posted.clear();
        EXPECT_TRUE(run("gmail.send", args).ok) << args.dump();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].path, "/v1/connector");
        EXPECT_EQ(posted[0].token, "sess-1");
        // The body must match byte for byte: compact JSON with keys in the order action, args,
        // service, and args written exactly as dumpCompact writes them. Parsing it back must give
        // the original value.
        EXPECT_EQ(posted[0].body, R"({"action":"gmail.send","args":)" + dumpCompact(args) + R"(,"service":"google"})");
        EXPECT_EQ(json::parse(posted[0].body).at("args"), args);
    }
}

}  // namespace
}  // namespace tamsel
