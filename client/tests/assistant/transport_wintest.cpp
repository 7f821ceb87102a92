// The WinHTTP transport and the endpoint calls against the fake service on
// loopback.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "assistant/client_win.h"
#include "assistant/device_id.h"
#include "assistant/endpoints.h"
#include "base/owned_threads.h"
#include "fake_service.h"
#include "support/poll.h"

namespace tamsel {
namespace {

using nlohmann::json;

// Finds a loopback port with nothing of this process listening on it. The socket is bound to port
// 0, so the system picks a free port. The port is read back and the socket closed without
// listening, so a connection to it is refused.
std::uint32_t closedLoopbackPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Zero-initialised, so sin_port is 0. That lets bind choose the port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(a);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // Fills in the port bind chose, in network byte order. ntohs converts it below.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    WSACleanup();
    return ntohs(a.sin_port);
}

TEST(ServiceTransport, HeadersCarryTheTokenOnlyWhenThereIsOne) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    auto client = fake.client();
    // The first post has an empty token and the second carries "tok-123". Their logged headers
    // show the authorization header present only for the second.
    HttpPostResult a = assistantHttpPost(*client, "/v1/diag", "{}", "application/json", "");
    HttpPostResult b = assistantHttpPost(*client, "/v1/diag", R"({"x":1})", "application/json", "tok-123");
    EXPECT_TRUE(a.received);
    EXPECT_EQ(a.body, R"({"ok":true})");
    // A reply on the first try takes one attempt.
    EXPECT_EQ(a.attempts, 1);
    EXPECT_TRUE(b.received);
    json log = fake.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/v1/diag");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
    EXPECT_FALSE(log[0]["headers"].contains("authorization"));  // not even an empty Bearer
    EXPECT_EQ(log[0]["headers"]["user-agent"], "TamselAssistant/1.0");
    EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer tok-123");
    EXPECT_EQ(log[1]["raw"], R"({"x":1})");
    // A token that would break its header line is not sent.
    assistantHttpPost(*client, "/v1/diag", "{}", "application/json", "tok\r\nX-Evil: 1");
    // back() is the request just sent. It still reached the service, but with neither the bad
    // token nor the header it tried to slip in.
    json evil = fake.requests().back()["headers"];
    EXPECT_FALSE(evil.contains("authorization"));
    EXPECT_FALSE(evil.contains("x-evil"));
}

TEST(ServiceTransport, PortZeroMeansTheSchemesDefault) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    // Asks the fake service to also listen on port 80. The test is skipped when it cannot, for
    // example when the port is taken.
    json listen = fake.call("/__fake/listen", {{"port", 80}});
    if (!listen.is_object() || !listen.value("ok", false)) {
        GTEST_SKIP() << "loopback port 80 is not available here: " << listen.dump();
    }
    AssistantClient client("127.0.0.1", "/v1", false, 0);
    HttpPostResult r = assistantHttpPost(client, "/v1/diag", "{}", "application/json", "");
    // Stops listening before any ASSERT, which would return early and leave port 80 held.
    fake.call("/__fake/unlisten", {{"port", 80}});
    EXPECT_TRUE(r.received);
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0]["headers"]["host"], "127.0.0.1");
}

TEST(ServiceTransport, ErrorStatusBodiesAreRead) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    auto client = fake.client();
    // Each scripted entry answers one request, in order. There are six entries for the six calls
    // below, and anything extra would shift every later expectation.
    fake.script("/v1/session/start", json::array({
        {{"status", 500}, {"json", {{"error", "overloaded"}}}},
        {{"body", "[1,2]"}},
        {{"json", {{"error", 42}}}},
        {{"truncate", true}, {"body", R"({"token":"abc)"}, {"length", 200}},
        {{"body", ""}},
        {{"json", {{"token", "t-1"}}}},
    }));
    // The first entry is a 500 reply. The raw post still counts it as received, with its body, so
    // callers can read an error body.
    HttpPostResult raw = assistantHttpPost(*client, "/v1/session/start", "{}", "application/json", "");
    EXPECT_TRUE(raw.received);
    EXPECT_EQ(raw.body, R"({"error":"overloaded"})");
    // The second entry, "[1,2]", is valid JSON but is reported as bad_json. The third, whose error
    // is the number 42, gives server_error.
    EXPECT_EQ(assistantStartSession(*client, "").error, "bad_json");
    EXPECT_EQ(assistantStartSession(*client, "").error, "server_error");
    EXPECT_EQ(assistantStartSession(*client, "").error, "bad_json");  // cut short: still received
    EXPECT_EQ(assistantStartSession(*client, "").error, "bad_json");  // empty body
    SessionStartReply ok = assistantStartSession(*client, "acct");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.token, "t-1");
    json last = fake.requests().back();
    EXPECT_EQ(last["headers"]["authorization"], "Bearer acct");
    EXPECT_EQ(last["body"]["auth_token"], "acct");
    EXPECT_EQ(last["body"]["device_id"], assistantDeviceId());
    // Six scripted replies and six logged requests, so none of these failures led to a retry.
    EXPECT_EQ(fake.requests().size(), 6u);  // nothing was sent twice
}

TEST(ServiceTransport, ALostReplyIsNeverSentAgain) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    auto client = fake.client();
    // assistantConnector takes no client of its own. It uses the client and session token
    // published here, which is why "Bearer sess" appears in the log.
    publishAssistantSession(client, "sess");
    fake.script("/v1/connector", json::array({{{"drop", true}}}));
    // The fake drops this connection without replying. The call fails with network after one
    // request, since the send may already have been carried out.
    ConnectorReply r = assistantConnector("gmail", "send", {{"to", "a@b.c"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "network");
    json log = fake.requests();
    ASSERT_EQ(log.size(), 1u);  // the e-mail went out once
    // Bodies are compared as parsed JSON, so the order of keys in the sent text does not matter.
    EXPECT_EQ(log[0]["body"], json::parse(R"({"action":"send","args":{"to":"a@b.c"},"service":"gmail"})"));
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer sess");

    // The same when the service drops the connection after reading request N.
    fake.call("/__fake/reset", json::object());
    // The second request after the reset is read by the service, and then its connection is
    // dropped.
    fake.call("/__fake/fail", {{"drop_request", 2}});
    EXPECT_TRUE(assistantConnector("slack", "send", json::object()).ok);
    // The dropped request ends as not received after one attempt, and the log holds two requests.
    // A request the service may have read is not sent again.
    HttpPostResult lost = assistantHttpPost(*client, "/v1/connector", "{}", "application/json", "sess");
    EXPECT_FALSE(lost.received);
    EXPECT_EQ(lost.attempts, 1);
    EXPECT_EQ(fake.requests().size(), 2u);
    // Withdraws the published client, so later tests do not reach this one through
    // assistantConnector.
    publishAssistantSession(nullptr, "");
}

TEST(ServiceTransport, ARefusedConnectionIsTriedTwiceThenReportedAsNetwork) {
    // Nothing listens on this port, so the connection is refused before any request is sent.
    AssistantClient client("127.0.0.1", "/v1", false, closedLoopbackPort());
    HttpPostResult r = assistantHttpPost(client, "/v1/diag", "{}", "application/json", "");
    EXPECT_FALSE(r.received);
    EXPECT_TRUE(r.body.empty());
    // A refused connection means the service received nothing, so trying again cannot repeat an
    // action. Two attempts are made here, against one for a lost reply.
    EXPECT_EQ(r.attempts, 2);
    EXPECT_EQ(assistantStartSession(client, "").error, "network");
}

// The caller closes a request's handle when it stops waiting at its
// deadline, which may come at any moment, as the request's status callback is
// put in place too: the record the callbacks write to must still go with the
// handle's last callback, never be left holding itself.
TEST(ServiceTransport, ARequestClosedAsItsCallbackIsSetLeavesNoRecordBehind) {
    // The count of live request records before the test. Records left by earlier tests are not
    // blamed on this one.
    const std::size_t before = requestRecordsLive();
    std::atomic<int> closed{0};
    {
        // The seam runs as each request's status callback is put in place. Here it closes the
        // request at that moment, like a caller whose deadline falls just then.
        ScopedSeam<RequestArmedPort> closing(requestArmedSeam(), [&](const std::function<void()>& closeRequest) {
            ++closed;
            closeRequest();
        });
        AssistantClient client("127.0.0.1", "/v1", false, closedLoopbackPort());
        EXPECT_FALSE(assistantHttpPost(client, "/v1/diag", "{}", "application/json", "").received);
    }
    // At least once, since each of the two attempts on the refused port may pass through the seam.
    EXPECT_GE(closed.load(), 1);
    // Polled, not checked once, because the handle's last callback can still arrive after the post
    // has returned.
    EXPECT_TRUE(test::pollUntil([&] { return requestRecordsLive() <= before; }))
        << requestRecordsLive() - before << " request records held by nothing but themselves";
}

TEST(ServiceTransport, PostsReuseTheHandlesUntilClosed) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    auto client = fake.client();
    // Copies the handles while the client's guard is held, so the pointers read are a consistent
    // pair.
    auto held = [&] { return client->handles.with([](const AssistantClient::Handles& h) { return h; }); };
    ASSERT_TRUE(assistantHttpPost(*client, "/v1/diag", "{}", "application/json", "").received);
    void* session = held().session.get();
    void* connect = held().connect.get();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(assistantHttpPost(*client, "/v1/diag", "{}", "application/json", "").received);
    // The second post reuses the session and connect handles the first one opened.
    EXPECT_EQ(held().session.get(), session);
    EXPECT_EQ(held().connect.get(), connect);
    assistantClientClose(*client);
    // Closing drops the session handle. The next post opens a new one.
    EXPECT_EQ(held().session, nullptr);
    EXPECT_TRUE(assistantHttpPost(*client, "/v1/diag", "{}", "application/json", "").received);
    EXPECT_NE(held().session, nullptr);
}

TEST(ServiceTransport, ClosingWhileOthersPostBreaksNoRequest) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    auto client = fake.client();
    // The text-to-speech reply is held for 50 ms, so it is in flight while the closer thread keeps
    // closing the client.
    fake.script("/v1/tts", json::array({{{"delay_ms", 50}, {"json", {{"audio_pcm_b64", "AAE="}}}}}));
    std::atomic<int> received{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 8; ++i) {
                // Four threads each post eight times, 32 posts in all, while the client is closed
                // every 2 ms.
                if (assistantHttpPost(*client, "/v1/diag", "{}", "application/json", "").received) ++received;
            }
        });
    }
    std::thread closer([&] {
        while (!stop) {
            assistantClientClose(*client);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The delayed reply still arrives whole, as the clip's bytes, despite the closes.
    EXPECT_EQ(assistantTts(*client, "t", "hello", "eleven"), (Bytes{0, 1}));
    for (auto& p : posters) p.join();
    stop = true;
    closer.join();
    // All 32 posts were received, so closing the client while they ran broke none of them.
    EXPECT_EQ(received.load(), 32);
}

TEST(ServiceEndpoints, EveryOperationAgainstTheService) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    auto client = fake.client();
    fake.script("/v1/reminders", json::array({{{"json", {{"reminders", json::array({{{"id", "r1"}}})}}}}}));
    // The third clip is the number 5, not a string. It is skipped, which leaves two clips.
    fake.script("/v1/acks", json::array({{{"json", {{"clips", json::array({"AAE=", "AgM=", 5})}}}}}));
    fake.script("/v1/stt", json::array({{{"json", {{"transcript", "yes do it"}}}}}));
    fake.script("/v1/summarize", json::array({{{"json", {{"title", "Fixed audio"}, {"fixed", json::array({"muted tabs"})}}}}}));
    EXPECT_EQ(assistantFetchReminders(*client, "s", "[]"), R"([{"id":"r1"}])");
    EXPECT_EQ(assistantFetchAcks(*client, "s", "eleven").size(), 2u);
    EXPECT_EQ(assistantStt(*client, "s", Bytes(120, 'w')), "yes do it");
    // Text that is not JSON is still posted. The next check shows it is sent as an empty report
    // object, with no authorization header.
    EXPECT_TRUE(assistantSendDiag(*client, "not json"));
    SummaryReply sum = assistantSummarize(*client, "s", "conv-1");
    EXPECT_TRUE(sum.ok);
    EXPECT_EQ(sum.fixed, std::vector<std::string>{"muted tabs"});
    json log = fake.requests();
    // Four scripted calls and the diag post make five requests. The speech-to-text request, at
    // index 2, is not checked beyond its reply.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0]["raw"], R"({"reminders":[]})");
    EXPECT_EQ(log[1]["raw"], R"({"voice":"eleven"})");
    EXPECT_EQ(log[3]["path"], "/v1/diag");
    EXPECT_EQ(log[3]["body"]["report"], json::object());
    EXPECT_FALSE(log[3]["headers"].contains("authorization"));
    EXPECT_EQ(log[4]["raw"], R"({"conversation_id":"conv-1"})");
}

// Quitting while the service holds a reply open: the request's thread is the
// owner's, and it ends when the owner stops it, however long the reply is
// held; the post that waited on it answers with nothing received.
TEST(ServiceTransport, ARequestWhoseReplyIsHeldEndsWhenItsOwnerStops) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    // The reply is held for 120 seconds, far longer than the wait on the owner below.
    fake.script("/v1/diag", json::array({{{"delay_ms", 120000}, {"json", {{"ok", true}}}}}));
    auto client = fake.client();
    // Never destroyed: were its thread still running, the owner's end would
    // end the test program.
    auto* owner = new ThreadOwner;
    // Threads the post starts from here on belong to this owner, so its stop reaches the request's
    // thread.
    installThreadOwner(owner);
    HttpPostResult held;
    std::thread caller([&] { held = assistantHttpPost(*client, "/v1/diag", "{}", "application/json", ""); });
    bool asked = false;
    // Waits up to 3000 × 10 ms, 30 seconds, for the fake to log the request. This way the stop
    // below falls while the reply is being held, not before the request is sent.
    for (int look = 0; look < 3000 && !asked; ++look) {
        for (const json& r : fake.requests()) asked = asked || r["path"] == "/v1/diag";
        if (!asked) Sleep(10);
    }
    EXPECT_TRUE(asked) << "the request never reached the service";
    // A bound for a hang, far inside the reply's hold and the receive's time-out.
    const std::vector<std::string> left = owner->stop(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    // Still the owner's: a second attempt the post might make is refused.
    caller.join();
    // Uninstalled before the checks, so a failing check leaves no owner installed for later tests.
    installThreadOwner(nullptr);
    std::string names;
    for (const auto& n : left) names += n + " ";
    EXPECT_TRUE(left.empty()) << "still running: " << names;
    // The post waiting on the held reply returns, with nothing received.
    EXPECT_FALSE(held.received);
    // The held reply's connection goes with the reset.
    fake.call("/__fake/reset", json::object());
}

}  // namespace
}  // namespace tamsel
