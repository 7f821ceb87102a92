// The service's request bodies byte for byte, the reply readers with their
// defaults, and which token and path each operation uses.
#include <gtest/gtest.h>

#include "assistant/client.h"
#include "assistant/device_id.h"
#include "assistant/endpoints.h"
#include "base/text.h"
#include "support/deep_json.h"

namespace tamsel {
namespace {

using nlohmann::json;

const std::string kWav = "RIFF";              // UklGRg==
const std::string kJpeg = "\xff\xd8";         // /9g=

// Each case fixes the exact bytes sent. Keys come out sorted, and optional fields such as
// auth_token or text are dropped when empty, while empty audio and image strings are kept.
TEST(EndpointBodies, GoldenText) {
    struct Case {
        const char* name;
        std::string body;
        const char* expected;
    };
    const json tools = json::parse(R"([{"name":"x","risk":"safe"}])");
    const json steps = json::parse(R"([{"tool":"a","ok":true,"detail":""}])");
    // Reminder input that is not an array or does not parse becomes "{}". A diag report keeps any
    // JSON value, and junk becomes {}. An invalid UTF-8 byte becomes the replacement character EF
    // BF BD. Control characters, quotes and backslashes are escaped. 9000000000 and -1 pass
    // through as they are. A continuation without a screenshot drops image_jpeg_b64 but keeps the
    // width and height. Agent bodies carry want_audio false.
    const Case cases[] = {
        {"session with account token", sessionStartBody("dev-1", "acct"),
         R"({"auth_token":"acct","device_id":"dev-1"})"},
        {"session without account token", sessionStartBody("dev-1", ""), R"({"device_id":"dev-1"})"},
        {"assist", assistBody("dev-1", "c1", kWav, kJpeg, 640, 480, "hi"),
         R"({"audio_wav_b64":"UklGRg==","conversation_id":"c1","device_id":"dev-1","image_h":480,"image_jpeg_b64":"/9g=","image_w":640,"text":"hi"})"},
        {"assist without text or audio", assistBody("dev-1", "c1", "", "", 0, 0, ""),
         R"({"audio_wav_b64":"","conversation_id":"c1","device_id":"dev-1","image_h":0,"image_jpeg_b64":"","image_w":0})"},
        {"reminders []", remindersBody("[]"), R"({"reminders":[]})"},
        {"reminders list", remindersBody(R"([{"id":"r1","at":5}])"), R"({"reminders":[{"at":5,"id":"r1"}]})"},
        {"reminders object", remindersBody(R"({"id":1})"), "{}"},
        {"reminders junk", remindersBody("[1,"), "{}"},
        {"reminders empty", remindersBody(""), "{}"},
        {"diag object", diagBody("dev-1", R"({"b":1,"a":[true]})"),
         R"({"device_id":"dev-1","report":{"a":[true],"b":1}})"},
        {"diag junk", diagBody("dev-1", "not json"), R"({"device_id":"dev-1","report":{}})"},
        {"diag any value", diagBody("dev-1", "[1]"), R"({"device_id":"dev-1","report":[1]})"},
        {"tts", ttsBody("hello", "eleven"), R"({"text":"hello","voice":"eleven"})"},
        {"tts bad utf-8", ttsBody("a\xff" "b", "local"), "{\"text\":\"a\xEF\xBF\xBD" "b\",\"voice\":\"local\"}"},
        {"stt", sttBody(kWav), R"({"audio_wav_b64":"UklGRg=="})"},
        {"agent first turn", agentStartBody("dev-1", "c1", kWav, kJpeg, 640, 480, tools, "open notepad"),
         R"({"audio_wav_b64":"UklGRg==","conversation_id":"c1","device_id":"dev-1","image_h":480,"image_jpeg_b64":"/9g=","image_w":640,"text":"open notepad","tools":[{"name":"x","risk":"safe"}],"want_audio":false})"},
        {"agent first turn with awkward text", agentStartBody("d\"1", "c\x01", "", "", -1, 9000000000, json::array(), "a\xff\"b\\"),
         "{\"audio_wav_b64\":\"\",\"conversation_id\":\"c\\u0001\",\"device_id\":\"d\\\"1\",\"image_h\":9000000000,\"image_jpeg_b64\":\"\",\"image_w\":-1,\"text\":\"a\xEF\xBF\xBD\\\"b\\\\\",\"tools\":[],\"want_audio\":false}"},
        {"agent first turn without text", agentStartBody("dev-1", "c1", "", "", 1, 2, json::array(), ""),
         R"({"audio_wav_b64":"","conversation_id":"c1","device_id":"dev-1","image_h":2,"image_jpeg_b64":"","image_w":1,"tools":[],"want_audio":false})"},
        {"agent continuation with screenshot", agentContinueBody("dev-1", "c1", steps, kJpeg, 640, 480),
         R"({"conversation_id":"c1","device_id":"dev-1","image_h":480,"image_jpeg_b64":"/9g=","image_w":640,"step_results":[{"detail":"","ok":true,"tool":"a"}],"want_audio":false})"},
        {"agent continuation without screenshot", agentContinueBody("dev-1", "c1", steps, "", 640, 480),
         R"({"conversation_id":"c1","device_id":"dev-1","image_h":480,"image_w":640,"step_results":[{"detail":"","ok":true,"tool":"a"}],"want_audio":false})"},
        {"connector", connectorBody("gmail", "send", json{{"to", "a@b.c"}, {"body", "x"}}),
         R"({"action":"send","args":{"body":"x","to":"a@b.c"},"service":"gmail"})"},
        {"acks", acksBody("eleven"), R"({"voice":"eleven"})"},
        {"summarize", summarizeBody("c1"), R"({"conversation_id":"c1"})"},
    };
    // The case name is printed on failure, so a broken case is identified by name.
    for (const Case& c : cases) EXPECT_EQ(c.body, c.expected) << c.name;
}

// got wraps a body as a reply that arrived, with the second field true. kNothing, the default,
// stands for a reply that never came.
HttpPostResult got(std::string body) { return {std::move(body), true}; }
const HttpPostResult kNothing{};

TEST(EndpointReplies, SessionStartAndConnector) {
    struct Case {
        HttpPostResult reply;
        bool ok;
        const char* error;
        const char* value;
    };
    // Both readers report no reply as "network" and an empty or non-object body as "bad_json". A
    // string error wins over any other field, and a non-string error becomes "server_error". A
    // token or detail of the wrong type reads as empty while the reply stays ok.
    const Case cases[] = {
        {kNothing, false, "network", ""},
        {got(""), false, "bad_json", ""},
        {got("[1]"), false, "bad_json", ""},
        {got(R"({"error":"expired","token":"t","detail":"d"})"), false, "expired", ""},
        {got(R"({"error":42})"), false, "server_error", ""},
        {got(R"({"token":"t1","detail":"d1"})"), true, "", "t1|d1"},
        {got(R"({"token":5,"detail":[]})"), true, "", "|"},
        {got("{}"), true, "", "|"},
    };
    for (const Case& c : cases) {
        SessionStartReply s = readSessionStartReply(c.reply);
        ConnectorReply k = readConnectorReply(c.reply);
        EXPECT_EQ(s.ok, c.ok) << c.reply.body;
        EXPECT_EQ(s.error, c.error) << c.reply.body;
        EXPECT_EQ(k.ok, c.ok) << c.reply.body;
        EXPECT_EQ(k.error, c.error) << c.reply.body;
        // Joining the token and the detail checks both readers in one comparison. On failure, both
        // values must be empty.
        EXPECT_EQ(s.token + "|" + k.detail, c.ok ? c.value : "|") << c.reply.body;
    }
}

TEST(EndpointReplies, RemindersDiagAudioTranscript) {
    // Only the reminders array is returned, serialized again. Any other type, or a body that is
    // not an object, gives "".
    EXPECT_EQ(readRemindersReply(got(R"({"reminders":[{"id":"a"}],"x":1})")), R"([{"id":"a"}])");
    EXPECT_EQ(readRemindersReply(got(R"({"reminders":{}})")), "");
    EXPECT_EQ(readRemindersReply(got("[]")), "");
    EXPECT_EQ(readRemindersReply(kNothing), "");

    // Only a boolean true counts. A truncated body, or a reply whose second field is false, fails
    // even when its text says ok.
    EXPECT_TRUE(readDiagReply(got(R"({"ok":true})")));
    EXPECT_FALSE(readDiagReply(got(R"({"ok":"yes"})")));
    EXPECT_FALSE(readDiagReply(got("{}")));
    EXPECT_FALSE(readDiagReply(got(R"({"ok":true)")));  // cut short
    EXPECT_FALSE(readDiagReply({R"({"ok":true})", false}));

    EXPECT_EQ(readAudioReply(got(R"({"audio_pcm_b64":"AAEC"})")), std::string("\x00\x01\x02", 3));
    // A non-string audio field or a body that does not parse gives empty bytes.
    EXPECT_EQ(readAudioReply(got(R"({"audio_pcm_b64":7})")), "");
    EXPECT_EQ(readAudioReply(got("nope")), "");

    EXPECT_EQ(readSttReply(got(R"({"transcript":"yes please"})")), "yes please");
    // Without a transcript string, the result is "".
    EXPECT_EQ(readSttReply(got(R"({"error":"x"})")), "");
    EXPECT_EQ(readSttReply(kNothing), "");
}

TEST(EndpointReplies, AcksKeepStringClipsInOrder) {
    // Non-string entries are skipped and the strings keep their order. A single string in place of
    // the array gives no clips.
    auto clips = readAcksReply(got(R"({"clips":["AAE=","AgM=",5,null,"BA=="]})"));
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(clips[0], std::string("\x00\x01", 2));
    EXPECT_EQ(clips[1], std::string("\x02\x03", 2));
    EXPECT_EQ(clips[2], std::string("\x04", 1));
    EXPECT_TRUE(readAcksReply(got(R"({"clips":"AAE="})")).empty());
    EXPECT_TRUE(readAcksReply(kNothing).empty());
}

TEST(EndpointReplies, Summary) {
    // fixed must be an array. A string reads as empty, and non-string elements are dropped. Any
    // error field makes ok false, even when a title is present.
    SummaryReply a = readSummaryReply(got(R"({"title":"x","fixed":"y"})"));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.title, "x");
    EXPECT_TRUE(a.fixed.empty());
    SummaryReply b = readSummaryReply(got(R"({"title":"t","fixed":["a",1,"b"]})"));
    EXPECT_EQ(b.fixed, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(readSummaryReply(got(R"({"error":"no","title":"t"})")).ok);
    EXPECT_FALSE(readSummaryReply(got("x")).ok);
    EXPECT_FALSE(readSummaryReply(kNothing).ok);
}

TEST(EndpointReplies, AssistAndAgent) {
    // A lost reply still gets a spoken fallback line and the handoff "none".
    AssistReply lost = readAssistReply(kNothing);
    EXPECT_FALSE(lost.ok);
    EXPECT_EQ(lost.error, "network");
    EXPECT_EQ(lost.speech,
              "I can't reach the Tamsel service right now. Check your internet connection and try again.");
    EXPECT_EQ(lost.handoff, "none");

    // The audio is decoded even from an error reply.
    AssistReply err = readAssistReply(got(R"({"error":"busy","speech":"hold on","audio_pcm_b64":"AAEC"})"));
    EXPECT_EQ(err.error, "busy");
    EXPECT_EQ(err.speech, "hold on");
    EXPECT_EQ(err.audio, (Bytes{0, 1, 2}));
    EXPECT_TRUE(readAssistReply(got(R"({"speech":"x","audio_pcm_b64":12})")).audio.empty());
    EXPECT_EQ(readAssistReply(got("nope")).error, "bad_json");

    // The flag chooses the fallback line: false for the first turn, true for a connection lost
    // partway through.
    AgentPlan first = readAgentReply(kNothing, false);
    EXPECT_EQ(first.error, "network");
    EXPECT_EQ(first.say, "I can't reach the Tamsel service right now.");
    AgentPlan later = readAgentReply(kNothing, true);
    EXPECT_EQ(later.error, "network");
    EXPECT_EQ(later.say, "lost the connection halfway through - stopping here.");
    AgentPlan plan = readAgentReply(got(R"({"title":"t","plan":[{"tool":"a.b","args":{"x":1}}]})"), true);
    EXPECT_TRUE(plan.ok);
    ASSERT_EQ(plan.plan.size(), 1u);
    EXPECT_EQ(plan.plan[0].args, json({{"x", 1}}));
    EXPECT_EQ(readAgentReply(got(R"({"error":"unauthorized"})"), false).error, "unauthorized");
}

// Records what each operation hands the transport.
struct Recorder {
    struct Call {
        std::string path, body, contentType, token;
    };
    std::vector<Call> calls;
    std::vector<HttpPostResult> replies;
    Recorder() {
        // Replies are handed out from the front of the queue. Once it is empty, the transport
        // returns the empty result, which the readers take as "network".
        transportSeam().install([this](AssistantClient&, const std::string& path, const std::string& body,
                                     const std::string& contentType, const std::string& token) {
            calls.push_back({path, body, contentType, token});
            if (replies.empty()) return HttpPostResult{};
            HttpPostResult r = replies.front();
            replies.erase(replies.begin());
            return r;
        });
    }
    ~Recorder() {
        transportSeam().reset();
        // Unpublishes the session, so the client published in the connector step does not reach
        // the next test.
        publishAssistantSession(nullptr, "");
    }
};

TEST(EndpointOperations, PathsTokensAndShortCuts) {
    Recorder rec;
    AssistantClient client("svc.test", "/v1", true, 0);
    // Read once here and used to build the expected bodies.
    const std::string device = assistantDeviceId();

    rec.replies = {got(R"({"token":"sess"})")};
    SessionStartReply s = assistantStartSession(client, "acct");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.token, "sess");
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].path, "/v1/session/start");
    EXPECT_EQ(rec.calls[0].token, "acct");
    EXPECT_EQ(rec.calls[0].contentType, "application/json");
    EXPECT_EQ(rec.calls[0].body, sessionStartBody(device, "acct"));

    rec.replies = {got(R"({"ok":true})")};
    EXPECT_TRUE(assistantSendDiag(client, "{}"));
    EXPECT_EQ(rec.calls.back().path, "/v1/diag");
    // The diag request is sent with an empty token.
    EXPECT_EQ(rec.calls.back().token, "");

    // Nothing worth sending: no request at all.
    std::size_t before = rec.calls.size();
    // Empty text sends no speech request. 99 bytes of audio send no transcription request, while
    // the 100 bytes below send one.
    EXPECT_TRUE(assistantTts(client, "sess", "", "eleven").empty());
    EXPECT_EQ(assistantStt(client, "sess", Bytes(99, 'w')), "");
    EXPECT_EQ(rec.calls.size(), before);
    rec.replies = {got(R"({"transcript":"yes"})")};
    EXPECT_EQ(assistantStt(client, "sess", Bytes(100, 'w')), "yes");
    EXPECT_EQ(rec.calls.size(), before + 1);
    EXPECT_EQ(rec.calls.back().path, "/v1/stt");
    EXPECT_EQ(rec.calls.back().token, "sess");

    rec.replies = {got(R"({"say":"ok","done":true})")};
    AgentPlan plan = assistantAgentStart(client, "sess", "c9", Bytes{'R'}, Bytes{}, 3, 4,
                                         json::array(), "hello");
    EXPECT_TRUE(plan.done);
    EXPECT_EQ(rec.calls.back().path, "/v1/agent");
    EXPECT_EQ(rec.calls.back().body,
              agentStartBody(device, "c9", "R", "", 3, 4, json::array(), "hello"));
    // With no reply queued, the continuation reads as a connection lost partway through.
    rec.replies = {};
    EXPECT_EQ(assistantAgentContinue(client, "sess", "c9", json::array(), Bytes{}, 3, 4).say,
              "lost the connection halfway through - stopping here.");
    // Empty image bytes give the continuation body without the screenshot field.
    EXPECT_EQ(rec.calls.back().body, agentContinueBody(device, "c9", json::array(), "", 3, 4));
    EXPECT_EQ(assistantAssist(client, "sess", "c9", Bytes{}, Bytes{}, 0, 0, "").error, "network");
    EXPECT_EQ(rec.calls.back().path, "/v1/assist");

    // The connector goes through the published client with its token.
    rec.calls.clear();
    // With no session published, the connector fails as "network" without calling the transport.
    EXPECT_EQ(assistantConnector("gmail", "send", json::object()).error, "network");
    EXPECT_TRUE(rec.calls.empty());
    auto published = std::make_shared<AssistantClient>("svc.test", "/v2", true, 0);
    publishAssistantSession(published, "pub-token");
    rec.replies = {got(R"({"detail":"sent"})")};
    ConnectorReply k = assistantConnector("gmail", "send", json{{"to", "x"}});
    EXPECT_TRUE(k.ok);
    EXPECT_EQ(k.detail, "sent");
    ASSERT_EQ(rec.calls.size(), 1u);
    // The path uses the published client's "/v2" prefix and the token comes from publication. The
    // client declared above plays no part.
    EXPECT_EQ(rec.calls[0].path, "/v2/connector");
    EXPECT_EQ(rec.calls[0].token, "pub-token");
}

TEST(PublishedSession, SnapshotKeepsClientAndTokenTogether) {
    auto first = std::make_shared<AssistantClient>("a", "/v1", true, 0);
    publishAssistantSession(first, "t1");
    // The snapshot holds its own reference to the client together with its token.
    PublishedSession snap = publishedAssistantSession();
    std::weak_ptr<AssistantClient> weak = first;
    first.reset();
    publishAssistantSession(std::make_shared<AssistantClient>("b", "/v1", true, 0), "t2");
    // The replaced client lives on for the reader that still holds it.
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(snap.client->host, "a");
    EXPECT_EQ(snap.token, "t1");
    EXPECT_EQ(publishedAssistantClient()->host, "b");
    EXPECT_EQ(publishedSessionToken(), "t2");
    // Clearing the snapshot drops the last reference, since first was reset above, so the old
    // client is freed.
    snap = {};
    EXPECT_TRUE(weak.expired());
    publishAssistantSession(nullptr, "");
}

// Every reply reader takes a body nested deeper than any reply as it takes a
// body that is not JSON.
TEST(EndpointReplies, BodiesNestedTooDeepReadAsMalformed) {
    // At each depth, every reader must return its failure default, the same as for a body that
    // does not parse.
    for (int levels : test::kTooDeepLevels) {
        SCOPED_TRACE(levels);
        auto deep = [&](const std::string& key) { return got(test::objectNesting(key, levels)); };
        const std::string reminders =
            "{\"reminders\":[{\"id\":\"a\",\"x\":" + test::nestedArrays(levels - 3) + "}]}";
        EXPECT_EQ(readRemindersReply(got(reminders)), "");
        EXPECT_EQ(readRemindersReply(deep("reminders")), "");
        // levels - 1 accounts for the outer object.
        EXPECT_FALSE(readDiagReply(got("{\"ok\":true,\"x\":" + test::nestedArrays(levels - 1) + "}")));
        EXPECT_EQ(readAudioReply(deep("audio_pcm_b64")), "");
        EXPECT_EQ(readSttReply(deep("transcript")), "");
        EXPECT_TRUE(readAcksReply(deep("acks")).empty());
        EXPECT_FALSE(readSessionStartReply(deep("session")).ok);
        EXPECT_FALSE(readConnectorReply(deep("result")).ok);
        EXPECT_FALSE(readSummaryReply(deep("summary")).ok);
        EXPECT_FALSE(readAssistReply(deep("speech")).ok);
        EXPECT_FALSE(readAgentReply(deep("plan"), false).ok);
    }
}

}  // namespace
}  // namespace tamsel
