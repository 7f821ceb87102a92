/*
 * Tests for parseAgentReply and parseAssistReply, which turn a reply body into an AgentPlan or an
 * AssistReply record. Unreadable text fails with "bad_json" and a fixed apology. An "error" member
 * fails the reply, and the spoken line is the reply's own or a default. A member of the wrong type
 * falls back to its default while the rest is still read. The step and pointer lists stop one past
 * kMaxStepsPerReply and kMaxPointersPerReply. Where the two records share a member, both parsers
 * get the same body and must agree.
 */
#include "assistant/agent_reply.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

using nlohmann::json;

TEST(ParseAgentReply, UnreadableBodies) {
    // The bodies are empty text, non-JSON, top-level values that are not objects, a truncated
    // object, and a string holding a byte that is not valid UTF-8. Each must fail the same way in
    // both parsers, with nothing of the plan kept.
    for (const char* body : {"", "not json", "[1,2]", "\"text\"", "42", "null", "{\"say\": \"x\"", "{\"a\":\"\xff\"}"}) {
        SCOPED_TRACE(body);
        AgentPlan p = parseAgentReply(body);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, "bad_json");
        // The two records carry different default apologies, so each parser is checked against its
        // own wording.
        EXPECT_EQ(p.say, "sorry, I glitched on that one. say it again?");
        EXPECT_TRUE(p.plan.empty());
        EXPECT_EQ(p.handoff, "none");
        AssistReply a = parseAssistReply(body);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, "bad_json");
        EXPECT_EQ(a.speech, "Sorry, I hit a glitch answering that. Try asking again.");
        EXPECT_EQ(a.handoff, "none");
    }
}

// A reply of a hundred thousand steps or thousands of marks is read only to
// one past each bound: enough to see it is over, never kept whole.
TEST(ParseAgentReply, StepsAndPointersAreReadOnlyToOnePastTheirBound) {
    struct Case {
        std::size_t steps, pointers;
    };
    // Three sizes per run: far past both bounds, exactly at them, and well under. At the bound,
    // min(bound, bound + 1) is the bound itself, so nothing is cut.
    for (const Case c : {Case{100000, 2000}, Case{kMaxStepsPerReply, kMaxPointersPerReply}, Case{3, 1}}) {
        SCOPED_TRACE(std::to_string(c.steps) + " steps");
        json plan = json::array(), pointers = json::array();
        for (std::size_t i = 0; i < c.steps; ++i) {
            // Appended, not "t" + to_string: mingw's GCC 12 at -O3 sees a
            // false overlap in that operator+ and -Werror stops the build.
            std::string tool = "t";
            tool += std::to_string(i);
            plan.push_back({{"tool", tool}});
        }
        for (std::size_t i = 0; i < c.pointers; ++i) pointers.push_back({{"type", "arrow"}, {"x", i}, {"y", 1}});
        const std::string body = json{{"plan", plan}, {"pointers", pointers}}.dump();
        AgentPlan p = parseAgentReply(body);
        ASSERT_TRUE(p.ok);
        // A list longer than its bound keeps exactly one extra entry, so a caller can tell it ran
        // over. For example, 100000 steps keep kMaxStepsPerReply + 1, while 3 steps keep all 3.
        EXPECT_EQ(p.plan.size(), std::min(c.steps, kMaxStepsPerReply + 1));
        EXPECT_EQ(p.pointers.size(), std::min(c.pointers, kMaxPointersPerReply + 1));
        // The kept steps are the first ones, in their given order.
        EXPECT_EQ(p.plan.front().tool, "t0");
        AssistReply a = parseAssistReply(body);
        EXPECT_EQ(a.pointers.size(), std::min(c.pointers, kMaxPointersPerReply + 1));
    }
}

TEST(ParseAgentReply, ErrorMembers) {
    // An error member that is not a string still fails the reply, and "server_error" stands in as
    // its code.
    AgentPlan p = parseAgentReply(R"({"error": 42})");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "server_error");
    EXPECT_EQ(p.say, "something went wrong on my end.");
    AssistReply a = parseAssistReply(R"({"error": 42})");
    EXPECT_EQ(a.error, "server_error");
    EXPECT_EQ(a.speech, "Sorry, something went wrong on my end.");

    // When an error string is present, the record keeps only the error and its spoken line. Plan,
    // title, done and handoff fall back to their defaults even though the body sets them.
    p = parseAgentReply(R"({"error": "busy", "say": "x", "title": "t", "done": true,
                            "plan": [{"tool": "a"}], "handoff": "live"})");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "busy");
    EXPECT_EQ(p.say, "x");
    EXPECT_TRUE(p.plan.empty());
    EXPECT_EQ(p.title, "");
    EXPECT_FALSE(p.done);
    EXPECT_EQ(p.handoff, "none");

    // A null error still counts as a failure, and the reply's speech is kept as its line.
    a = parseAssistReply(R"({"error": null, "speech": "over quota"})");
    EXPECT_EQ(a.error, "server_error");
    EXPECT_EQ(a.speech, "over quota");
    // A line of the wrong type is no line: the default is spoken.
    p = parseAgentReply(R"({"error": "busy", "say": 3})");
    EXPECT_EQ(p.say, "something went wrong on my end.");
}

// A failed turn is answered with the reply's own line when it says
// something, else with the record's default: never with silence.
TEST(ParseAgentReply, ErrorLineIsTheRepliesOwnOrTheDefault) {
    const std::string agentDefault = "something went wrong on my end.";
    const std::string assistDefault = "Sorry, something went wrong on my end.";
    // A string with visible text is kept verbatim, surrounding spaces included. A missing member,
    // a whitespace-only string or a value that is not a string all give the record's default.
    struct Case {
        const char* line;  // the member's JSON value; nullptr: no member
        const char* said;  // nullptr: the default
    } cases[] = {
        {nullptr, nullptr}, {R"("")", nullptr}, {R"("   ")", nullptr}, {R"(" \t\r\n ")", nullptr},
        {"3", nullptr},     {"null", nullptr},  {R"("x")", "x"},        {R"(" x ")", " x "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(missing)");
        // Builds {"error":"y"} and, when a line is given, adds it under the key. For example, key
        // "say" with line "3" gives {"error":"y","say":3}.
        auto body = [&](const char* key) {
            return std::string(R"({"error":"y")") + (c.line ? std::string(",\"") + key + "\":" + c.line : "") + "}";
        };
        AgentPlan p = parseAgentReply(body("say"));
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, "y");
        EXPECT_EQ(p.say, c.said ? c.said : agentDefault);
        AssistReply a = parseAssistReply(body("speech"));
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, "y");
        EXPECT_EQ(a.speech, c.said ? c.said : assistDefault);
    }
}

TEST(ParseAgentReply, PlanSteps) {
    // Entries that are not objects, or whose tool is not a string, are skipped, so four entries
    // leave two. Args that is not an object becomes an empty object, and "sensitive" maps to risk
    // 1.
    AgentPlan p = parseAgentReply(
        R"({"plan": [{"tool": "a"}, {"tool": 5}, "b", {"tool": "c", "args": [1], "risk": "sensitive"}]})");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.plan.size(), 2u);
    EXPECT_EQ(p.plan[0].tool, "a");
    EXPECT_EQ(p.plan[0].args, json::object());
    EXPECT_EQ(p.plan[0].risk, 0);
    EXPECT_EQ(p.plan[1].tool, "c");
    EXPECT_EQ(p.plan[1].args, json::object());
    EXPECT_EQ(p.plan[1].risk, 1);

    // Nested args objects are kept whole. Risk words match case by case: only "destructive" gives
    // 2, while "Destructive", an unknown word and "safe" all give 0.
    p = parseAgentReply(R"({"plan": [
        {"tool": "file.delete", "args": {"paths": ["C:\\x"], "n": {"deep": [1]}}, "say": "deleting",
         "risk": "destructive", "confirm": "really?"},
        {"tool": "x", "risk": "Destructive"}, {"tool": "y", "risk": "weird"}, {"tool": "z", "risk": "safe"}]})");
    ASSERT_EQ(p.plan.size(), 4u);
    EXPECT_EQ(p.plan[0].args, json({{"paths", {"C:\\x"}}, {"n", {{"deep", {1}}}}}));
    EXPECT_EQ(p.plan[0].say, "deleting");
    EXPECT_EQ(p.plan[0].risk, 2);
    EXPECT_EQ(p.plan[0].confirm, "really?");
    EXPECT_EQ(p.plan[1].risk, 0);
    EXPECT_EQ(p.plan[2].risk, 0);
    EXPECT_EQ(p.plan[3].risk, 0);
}

TEST(ParseAgentReply, Pointers) {
    // Only the box survives here. The drag has no x2 or y2, the circle's x is a string, and the
    // line type is not kept. The box gets w and h of 0 by default.
    AgentPlan p = parseAgentReply(R"({"pointers": [{"type": "box", "x": 1, "y": 2}, {"type": "drag", "x": 1, "y": 2},
        {"type": "line", "x": 1, "y": 2}, {"type": "circle", "x": "1", "y": 2}]})");
    ASSERT_EQ(p.pointers.size(), 1u);
    EXPECT_EQ(p.pointers[0].type, "box");
    EXPECT_EQ(p.pointers[0].x, 1);
    EXPECT_EQ(p.pointers[0].y, 2);
    EXPECT_EQ(p.pointers[0].w, 0);
    EXPECT_EQ(p.pointers[0].h, 0);

    // Coordinates may be fractional, negative or written with an exponent (4e2 reads as 400). An
    // arrow without y, a bare number, and a drag whose y2 is null are each dropped whole.
    AssistReply a = parseAssistReply(R"({"pointers": [
        {"type": "drag", "x": 1.5, "y": 2, "x2": 30, "y2": 40.25, "label": "here", "w": 9},
        {"type": "circle", "x": -3, "y": 4e2, "w": 10, "h": 12.5, "label": 7},
        {"type": "arrow", "x": 1}, 5, {"type": "drag", "x": 1, "y": 2, "x2": 3, "y2": null}]})");
    ASSERT_EQ(a.pointers.size(), 2u);
    EXPECT_EQ(a.pointers[0].type, "drag");
    EXPECT_DOUBLE_EQ(a.pointers[0].x, 1.5);
    EXPECT_DOUBLE_EQ(a.pointers[0].x2, 30);
    EXPECT_DOUBLE_EQ(a.pointers[0].y2, 40.25);
    EXPECT_DOUBLE_EQ(a.pointers[0].w, 9);
    EXPECT_EQ(a.pointers[0].label, "here");
    EXPECT_DOUBLE_EQ(a.pointers[1].y, 400);
    EXPECT_DOUBLE_EQ(a.pointers[1].h, 12.5);
    // A circle has no x2, so it reads as 0, and its numeric label becomes an empty string.
    EXPECT_EQ(a.pointers[1].x2, 0);
    EXPECT_EQ(a.pointers[1].label, "");
}

TEST(ParseAgentReply, EmptyObjectAndFullReply) {
    // An empty object is a valid reply: ok is true and every field takes its default, with handoff
    // "none" rather than empty.
    AgentPlan p = parseAgentReply("{}");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.say, "");
    EXPECT_EQ(p.title, "");
    EXPECT_TRUE(p.plan.empty());
    EXPECT_TRUE(p.pointers.empty());
    EXPECT_FALSE(p.teach);
    EXPECT_FALSE(p.done);
    EXPECT_EQ(p.handoff, "none");
    EXPECT_EQ(p.transcript, "");

    // Unknown members such as "extra" are ignored and do not affect ok.
    p = parseAgentReply(R"({"title": "Tidy", "say": "on it", "teach": true, "done": true, "handoff": "live",
                            "transcript": "clean my pc", "extra": [1]})");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.title, "Tidy");
    EXPECT_EQ(p.say, "on it");
    EXPECT_TRUE(p.teach);
    EXPECT_TRUE(p.done);
    EXPECT_EQ(p.handoff, "live");
    EXPECT_EQ(p.transcript, "clean my pc");

    AssistReply a = parseAssistReply(R"({"speech": "hi", "transcript": "hello", "handoff": "agent"})");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.speech, "hi");
    EXPECT_EQ(a.transcript, "hello");
    EXPECT_EQ(a.handoff, "agent");
    // None of these bodies fill audio, so it stays empty.
    EXPECT_TRUE(a.audio.empty());
}

// One row per member: a value of another JSON type counts as missing, and
// the rest of the reply is still read.
TEST(ParseAgentReply, WrongTypedMembersTakeTheirDefaults) {
    // Each row pairs a body with its own check. std::function lets rows hold lambdas of different
    // types in one vector.
    struct Row {
        const char* body;
        std::function<void(const AgentPlan&)> check;
    };
    // Some wrong types only reset their own field, such as a pointer's w, h or label, or a step's
    // args, say, risk or confirm. Others drop the whole entry, such as a pointer's type or a
    // drag's x2. A numeric risk of 2 and a done of 1 are not accepted, since only the word and a
    // true boolean count.
    const std::vector<Row> rows = {
        {R"({"title": 1, "say": "s"})", [](const AgentPlan& p) { EXPECT_EQ(p.title, ""); EXPECT_EQ(p.say, "s"); }},
        {R"({"say": 3, "title": "t"})", [](const AgentPlan& p) { EXPECT_EQ(p.say, ""); EXPECT_EQ(p.title, "t"); }},
        {R"({"teach": "yes"})", [](const AgentPlan& p) { EXPECT_FALSE(p.teach); }},
        {R"({"done": "yes"})", [](const AgentPlan& p) { EXPECT_FALSE(p.done); }},
        {R"({"done": 1})", [](const AgentPlan& p) { EXPECT_FALSE(p.done); }},
        {R"({"handoff": null})", [](const AgentPlan& p) { EXPECT_EQ(p.handoff, "none"); }},
        {R"({"transcript": ["a"]})", [](const AgentPlan& p) { EXPECT_EQ(p.transcript, ""); }},
        {R"({"plan": {"tool": "a"}})", [](const AgentPlan& p) { EXPECT_TRUE(p.plan.empty()); }},
        {R"({"pointers": {"type": "box", "x": 1, "y": 2}})", [](const AgentPlan& p) { EXPECT_TRUE(p.pointers.empty()); }},
        {R"({"plan": [{"tool": "a", "args": "x=1"}]})",
         [](const AgentPlan& p) { ASSERT_EQ(p.plan.size(), 1u); EXPECT_EQ(p.plan[0].args, json::object()); }},
        {R"({"plan": [{"tool": "a", "args": null}]})",
         [](const AgentPlan& p) { ASSERT_EQ(p.plan.size(), 1u); EXPECT_EQ(p.plan[0].args, json::object()); }},
        {R"({"plan": [{"tool": "a", "say": 5}]})",
         [](const AgentPlan& p) { ASSERT_EQ(p.plan.size(), 1u); EXPECT_EQ(p.plan[0].say, ""); }},
        {R"({"plan": [{"tool": "a", "risk": 2}]})",
         [](const AgentPlan& p) { ASSERT_EQ(p.plan.size(), 1u); EXPECT_EQ(p.plan[0].risk, 0); }},
        {R"({"plan": [{"tool": "a", "confirm": false}]})",
         [](const AgentPlan& p) { ASSERT_EQ(p.plan.size(), 1u); EXPECT_EQ(p.plan[0].confirm, ""); }},
        {R"({"pointers": [{"type": 1, "x": 1, "y": 2}]})", [](const AgentPlan& p) { EXPECT_TRUE(p.pointers.empty()); }},
        {R"({"pointers": [{"type": "box", "x": 1, "y": 2, "w": "10", "h": true}]})",
         [](const AgentPlan& p) { ASSERT_EQ(p.pointers.size(), 1u); EXPECT_EQ(p.pointers[0].w, 0); EXPECT_EQ(p.pointers[0].h, 0); }},
        {R"({"pointers": [{"type": "drag", "x": 1, "y": 2, "x2": "3", "y2": 4}]})",
         [](const AgentPlan& p) { EXPECT_TRUE(p.pointers.empty()); }},
        {R"({"pointers": [{"type": "arrow", "x": 1, "y": 2, "label": {}}]})",
         [](const AgentPlan& p) { ASSERT_EQ(p.pointers.size(), 1u); EXPECT_EQ(p.pointers[0].label, ""); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        AgentPlan p = parseAgentReply(row.body);
        // No row may fail the reply: a wrong type never turns into an error.
        EXPECT_TRUE(p.ok);
        row.check(p);
    }
    // Every AssistReply member here has the wrong type; all take their defaults and the reply
    // still reads as ok.
    AssistReply a = parseAssistReply(R"({"speech": 1, "transcript": 2, "handoff": 3, "pointers": 4})");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.speech, "");
    EXPECT_EQ(a.transcript, "");
    EXPECT_EQ(a.handoff, "none");
    EXPECT_TRUE(a.pointers.empty());
}

TEST(ParseAgentReply, DeepNestingIsUnreadableButBracketsInStringsAreNot) {
    // A body nested more than a hundred levels deep, through the args value, is rejected as
    // "bad_json" rather than read.
    std::string deep = R"({"plan": [{"tool": "a", "args": {"v": )";
    deep.append(100, '[').append(100, ']').append("}}]}");
    EXPECT_EQ(parseAgentReply(deep).error, "bad_json");
    // The same brackets inside a string are only text and do not count as nesting. The escaped
    // quote ends up as a literal quote in say.
    std::string inString = R"({"say": ")";
    inString.append(500, '[').append(R"(\"{{{"})");
    AgentPlan p = parseAgentReply(inString);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.say, std::string(500, '[').append("\"{{{"));
}

}  // namespace
}  // namespace tamsel
