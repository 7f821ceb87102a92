#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <numeric>
#include <thread>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "app/loopback_client.h"
#include "app/ui_host.h"
#include "base/file_io.h"
#include "support/links.h"
#include "support/log_file.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using test::httpGet;
using test::WsClient;

// What the host handed to the program, collected across its thread.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> messages, opened;
    std::vector<bool> connections;

    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds limit = 60s) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, pred);
    }
};

class UiHostTest : public ::testing::Test {
protected:
    test::TempDir root;
    std::filesystem::path folder = root / "ui";
    Seen seen;
    UiHostIdentity id;
    const std::string secretText = "SECRET-OUTSIDE-THE-FOLDER";
    std::atomic<bool> throwNext{false};  // the next message's handler throws

    void SetUp() override {
        std::filesystem::create_directories(folder / "assets");
        test::writeFileText(folder / "index.html", "<!doctype html><html><body>home</body></html>");
        test::writeFileText(folder / "assets" / "logo.png", std::string("\x89PNG\r\n\x1a\n", 8));
        test::writeFileText(root / "secret.txt", secretText);
        UiHostConfig config;
        config.folder = folder;
        config.hostScript = "window.hostScriptRan = true;";
        config.maxMessageBytes = 1 << 20;
        config.maxQueuedBytes = 1 << 20;
        // Only the bound on what waits for the page may let it go here.
        config.idleTimeout = std::chrono::hours(1);
        config.onMessage = [this](std::string json) {
            if (throwNext.exchange(false)) throw std::runtime_error("handler fault");
            record(seen.messages, std::move(json));
            return false;
        };
        config.onOpenExternal = [this](std::string url) { record(seen.opened, std::move(url)); };
        config.onPageConnection = [this](bool c) {
            std::lock_guard lock(seen.m);
            seen.connections.push_back(c);
            seen.cv.notify_all();
        };
        UiHostRun run = startUiHost(std::move(config));
        ASSERT_TRUE(run.ok) << run.error;
        id = run.identity;
    }

    void TearDown() override { stopUiHost(); }

    void record(std::vector<std::string>& into, std::string value) {
        std::lock_guard lock(seen.m);
        into.push_back(std::move(value));
        seen.cv.notify_all();
    }

    std::string cookie() const { return id.cookieName() + "=" + id.secret; }
    test::HttpReply get(const std::string& target) {
        return httpGet(id.port, target, id.hostHeader(), "Cookie: " + cookie() + "\r\n");
    }
    int openPage(WsClient& ws) { return ws.open(id.port, id.hostHeader(), cookie(), id.origin()); }
};

TEST_F(UiHostTest, StartUrlSetsTheCookieAndServesThePageWithTheHostScriptFirst) {
    EXPECT_GE(id.secret.size(), 32u);
    test::HttpReply start = httpGet(id.port, id.startUrl().substr(id.origin().size()), id.hostHeader());
    EXPECT_EQ(start.status, 303);
    EXPECT_EQ(start.headers["location"], "/index.html");
    EXPECT_EQ(start.headers["set-cookie"], uiSecretCookie(id));

    test::HttpReply page = get("/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(page.headers["cache-control"], "no-store");
    EXPECT_EQ(page.body,
              "<!doctype html><script src=\"/__tamsel/host.js\"></script><html><body>home</body></html>");
    EXPECT_EQ(get("/").body, page.body);

    test::HttpReply logo = get("/assets/logo.png");
    EXPECT_EQ(logo.status, 200);
    EXPECT_EQ(logo.headers["content-type"], "image/png");
    EXPECT_EQ(logo.body, std::string("\x89PNG\r\n\x1a\n", 8));

    test::HttpReply script = get("/__tamsel/host.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");
    EXPECT_EQ(script.body, "window.hostScriptRan = true;");

    EXPECT_EQ(get("/missing.html").status, 404);
    EXPECT_EQ(get("/__tamsel/other").status, 404);
}

TEST_F(UiHostTest, RefusesRequestsWithoutTheSecretOrWithAnotherHost) {
    EXPECT_EQ(httpGet(id.port, "/index.html", id.hostHeader()).status, 403);
    EXPECT_EQ(httpGet(id.port, "/index.html?key=" + std::string(64, '0'), id.hostHeader()).status, 403);
    EXPECT_EQ(httpGet(id.port, "/__tamsel/host.js", id.hostHeader()).status, 403);
    std::string withCookie = "Cookie: " + cookie() + "\r\n";
    EXPECT_EQ(httpGet(id.port, "/index.html", "localhost:" + std::to_string(id.port), withCookie).status, 403);
    EXPECT_EQ(httpGet(id.port, "/index.html", "rebound.example", withCookie).status, 403);
    EXPECT_EQ(httpGet(id.port, "/index.html", id.hostHeader(), withCookie + "Origin: http://evil.example\r\n").status,
              403);
    test::HttpReply post = test::rawHttp(
        id.port, "POST /index.html HTTP/1.1\r\nHost: " + id.hostHeader() + "\r\n" + withCookie +
                     "Content-Length: 2\r\nConnection: close\r\n\r\nhi");
    EXPECT_EQ(post.status, 405);
}

TEST_F(UiHostTest, NeverServesAnythingOutsideTheFolder) {
    const char* targets[] = {
        "/../secret.txt",          "/assets/../../secret.txt", "/%2e%2e/secret.txt",
        "/%2e%2e%2fsecret.txt",    "/..%2fsecret.txt",         "/..%5csecret.txt",
        "/..\\secret.txt",         "/assets/..%5c..%5csecret.txt",
        "/C:/secret.txt",          "/C:%5csecret.txt",         "/index.html::$DATA",
        "/%2e%2e%5c%2e%2e%5csecret.txt",
    };
    for (const char* t : targets) {
        test::HttpReply r = get(t);
        EXPECT_TRUE(r.status == 404 || r.status == 403 || r.status == 400) << t << " -> " << r.status;
        EXPECT_EQ(r.body.find(secretText), std::string::npos) << t;
    }
    // An absolute path written where the whole target goes.
    std::string abs = test::rawHttp(id.port, "GET " + pathToUtf8(root / "secret.txt") + " HTTP/1.1\r\nHost: " +
                                                 id.hostHeader() + "\r\nCookie: " + cookie() +
                                                 "\r\nConnection: close\r\n\r\n").body;
    EXPECT_EQ(abs.find(secretText), std::string::npos);
}

// The file served is the one opened, checked once every link is resolved.
TEST_F(UiHostTest, LinksInTheFolderAreNotFollowedOut) {
    std::filesystem::create_directories(root / "outside");
    test::writeFileText(root / "outside" / "inner.txt", secretText);
    std::string why = test::makeFileLink(folder / "leak.txt", root / "secret.txt");
    test::LinkRemover leak{folder / "leak.txt"};
    if (why.empty()) why = test::makeDirectoryLink(folder / "linked", root / "outside");
    test::LinkRemover linked{folder / "linked"};
    if (why.empty()) why = test::makeFileLink(folder / "alias.html", folder / "index.html");
    test::LinkRemover alias{folder / "alias.html"};
    if (!why.empty()) GTEST_SKIP() << "no links here: " << why;
    for (const char* target : {"/leak.txt", "/linked/inner.txt"}) {
        test::HttpReply r = get(target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body.find(secretText), std::string::npos) << target;
    }
    // A link that stays inside the folder is served.
    EXPECT_EQ(get("/alias.html").status, 200);
}

// A page on another port of 127.0.0.1 is another site to the browser, which
// still sends it the cookie; the browser says where a request comes from.
TEST_F(UiHostTest, RequestsMarkedAsFromAnotherSiteAreRefused) {
    for (const char* site : {"same-site", "cross-site"}) {
        std::string marks = std::string("Sec-Fetch-Site: ") + site + "\r\nSec-Fetch-Mode: navigate\r\n";
        EXPECT_EQ(httpGet(id.port, "/index.html", id.hostHeader(), "Cookie: " + cookie() + "\r\n" + marks).status,
                  403)
            << site;
        WsClient socket;
        EXPECT_EQ(socket.open(id.port, id.hostHeader(), cookie(), id.origin(), "/__tamsel/ws",
                              std::string("Sec-Fetch-Site: ") + site + "\r\nSec-Fetch-Mode: websocket\r\n"),
                  403)
            << site;
    }
    // The user's own navigation and the page's own requests.
    const std::string user = "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n";
    EXPECT_EQ(httpGet(id.port, id.startUrl().substr(id.origin().size()), id.hostHeader(), user).status, 303);
    EXPECT_EQ(httpGet(id.port, "/index.html", id.hostHeader(), "Cookie: " + cookie() + "\r\n" + user).status, 200);
    EXPECT_EQ(httpGet(id.port, "/assets/logo.png", id.hostHeader(),
                      "Cookie: " + cookie() + "\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\n")
                  .status,
              200);
    WsClient page;
    EXPECT_EQ(page.open(id.port, id.hostHeader(), cookie(), id.origin(), "/__tamsel/ws",
                        "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: websocket\r\n"),
              101);
}

// Nothing is read from the socket: what the host keeps for the page must stay
// bounded, so it lets the page go.
TEST_F(UiHostTest, APageThatStopsReadingIsDisconnected) {
    test::ScopedLog log;
    WsClient page;
    ASSERT_EQ(openPage(page), 101);
    ASSERT_TRUE(seen.waitFor([&] { return !seen.connections.empty(); }));
    const std::string event = R"({"__tqev":"x","pad":")" + std::string(256 * 1024, 'x') + R"("})";
    for (int i = 0; i < 256 && uiHostPageConnected(); ++i) uiHostSend(event);
    ASSERT_TRUE(seen.waitFor([&] { return seen.connections.size() == 2; }, 60000ms)) << "the page was kept";
    EXPECT_FALSE(seen.connections[1]);
    EXPECT_FALSE(uiHostSend(event));
    EXPECT_EQ(get("/index.html").status, 200);
    EXPECT_EQ(log.linesWith({"interface host: the page stopped reading its replies; connection dropped"}).size(), 1u);
}

// The host watches the page's liveness: a page that answers its pings stays
// connected past many idle time-outs, and one that falls silent, answering
// nothing, is let go.
TEST_F(UiHostTest, APageThatAnswersPingsStaysAndASilentOneIsLetGo) {
    stopUiHost();
    UiHostConfig config;
    config.folder = folder;
    config.idleTimeout = std::chrono::seconds(1);
    config.onPageConnection = [this](bool c) {
        std::lock_guard lock(seen.m);
        seen.connections.push_back(c);
        seen.cv.notify_all();
    };
    UiHostRun run = startUiHost(std::move(config));
    ASSERT_TRUE(run.ok) << run.error;
    id = run.identity;

    WsClient ws;
    ASSERT_EQ(openPage(ws), 101);
    // Six pings answered: three idle time-outs' worth.
    for (int pings = 0; pings < 6;) {
        WsClient::Frame f = ws.readFrame(std::chrono::milliseconds(10000));
        ASSERT_EQ(f.opcode, 0x9) << "after " << pings << " pings";
        ++pings;
        std::string pong = WsClient::frameHeader(0xA, 0);
        ASSERT_TRUE(ws.sendRaw(pong));
    }
    EXPECT_TRUE(uiHostPageConnected());
    {
        std::lock_guard lock(seen.m);
        EXPECT_EQ(seen.connections, std::vector<bool>{true});
    }

    // From now on nothing is answered: the next look lets the page go.
    EXPECT_TRUE(seen.waitFor([&] { return seen.connections.size() == 2; }, 20s));
    EXPECT_EQ(seen.connections, (std::vector<bool>{true, false}));
    EXPECT_FALSE(uiHostPageConnected());
}

TEST_F(UiHostTest, AMessageWhoseHandlerThrowsIsDroppedAndTheConnectionKept) {
    test::ScopedLog log;
    WsClient page;
    ASSERT_EQ(openPage(page), 101);
    throwNext = true;
    ASSERT_TRUE(page.sendText("dropped"));
    ASSERT_TRUE(page.sendText("next"));
    ASSERT_TRUE(seen.waitFor([&] { return seen.messages.size() == 1; }));
    EXPECT_EQ(seen.messages[0], "next");
    EXPECT_TRUE(uiHostPageConnected());
    EXPECT_EQ(log.linesWith({"a page message's handler threw; the message was dropped, the connection kept",
                             "handler fault"})
                  .size(),
              1u);
}

TEST_F(UiHostTest, PageSocketCarriesMessagesBothWays) {
    WsClient page;
    ASSERT_EQ(openPage(page), 101);
    ASSERT_TRUE(seen.waitFor([&] { return !seen.connections.empty(); }));
    EXPECT_TRUE(uiHostPageConnected());

    const std::string call = R"({"__tq":1,"name":"uiState","args":[]})";
    ASSERT_TRUE(page.sendText(call));
    // A message that merely mentions the control key is still the bridge's.
    const std::string mention = R"({"__tq":2,"name":"echo","args":["__tqhost"]})";
    ASSERT_TRUE(page.sendText(mention));
    ASSERT_TRUE(page.sendText(R"({"__tqhost":"open","url":"https://example.com/a"})"));
    ASSERT_TRUE(seen.waitFor([&] { return seen.messages.size() == 2 && seen.opened.size() == 1; }));
    EXPECT_EQ(seen.messages[0], call);
    EXPECT_EQ(seen.messages[1], mention);
    EXPECT_EQ(seen.opened[0], "https://example.com/a");

    ASSERT_TRUE(uiHostSend(R"({"__tq":1.0,"result":"ok"})"));
    ASSERT_TRUE(uiHostSend(R"({"__tqev":"go","screen":"cleanup"})"));
    EXPECT_EQ(page.readText(), R"({"__tq":1.0,"result":"ok"})");
    EXPECT_EQ(page.readText(), R"({"__tqev":"go","screen":"cleanup"})");
}

TEST_F(UiHostTest, SocketNeedsCookieOwnOriginAndOwnHost) {
    WsClient noCookie, foreign, noOrigin, otherHost, badPath;
    EXPECT_EQ(noCookie.open(id.port, id.hostHeader(), "", id.origin()), 403);
    EXPECT_EQ(foreign.open(id.port, id.hostHeader(), cookie(), "http://evil.example"), 403);
    EXPECT_EQ(noOrigin.open(id.port, id.hostHeader(), cookie(), ""), 403);
    EXPECT_EQ(otherHost.open(id.port, "localhost:" + std::to_string(id.port), cookie(), id.origin()), 403);
    EXPECT_EQ(badPath.open(id.port, id.hostHeader(), cookie(), id.origin(), "/index.html"), 403);
    EXPECT_FALSE(uiHostPageConnected());
    std::lock_guard lock(seen.m);
    EXPECT_TRUE(seen.connections.empty());
}

TEST_F(UiHostTest, OversizedMessageIsRefusedAndTheHostServesOn) {
    test::ScopedLog log;
    WsClient page;
    ASSERT_EQ(openPage(page), 101);
    // A frame announcing 17 MiB: refused from its header, before any payload.
    ASSERT_TRUE(page.sendRaw(WsClient::frameHeader(0x1, std::uint64_t{17} << 20)));
    WsClient::Frame f = page.readFrame();
    EXPECT_TRUE(f.opcode == 0x8 || f.opcode == -1) << "expected the socket to close, got " << f.opcode;
    page.socket.close();
    ASSERT_TRUE(seen.waitFor([&] { return seen.connections.size() == 2; }));
    EXPECT_FALSE(seen.connections[1]);
    {
        std::lock_guard lock(seen.m);
        EXPECT_TRUE(seen.messages.empty());
    }
    // One just over the limit, really sent.
    WsClient second;
    ASSERT_EQ(openPage(second), 101);
    // The host may cut the connection while the payload is still going out.
    second.sendText(std::string((1 << 20) + 1, 'x'));
    EXPECT_EQ(second.readText(), std::nullopt);
    EXPECT_EQ(get("/index.html").status, 200);
    // Each connection closed for the fault left its line once its close was reported.
    ASSERT_TRUE(seen.waitFor([&] { return seen.connections.size() == 4; }));
    EXPECT_EQ(log.linesWith({"interface host: the page connection broke the protocol; connection closed"}).size(),
              2u);
}

// The host frames the socket itself: the page's ping is answered with its
// payload, a fragmented message arrives whole, a frame the protocol forbids
// closes the connection with the code that says why, and the page's own
// close is answered with its code.
TEST_F(UiHostTest, PingsFragmentsFaultsAndClosesAreAnsweredOnTheSocket) {
    test::ScopedLog log;
    auto masked = [](std::uint8_t first, const std::string& payload) {
        std::string frame = WsClient::frameHeader(first & 0x0F, payload.size());
        frame[0] = static_cast<char>(first);
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        return frame;
    };
    WsClient page;
    ASSERT_EQ(openPage(page), 101);
    ASSERT_TRUE(page.sendRaw(masked(0x89, "are you there")));
    WsClient::Frame pong = page.readFrame();
    EXPECT_EQ(pong.opcode, 0xA);
    EXPECT_EQ(pong.payload, "are you there");
    ASSERT_TRUE(page.sendRaw(masked(0x01, "{\"__tq\":") + masked(0x89, "") + masked(0x80, "7}")));
    ASSERT_TRUE(seen.waitFor([&] { return seen.messages.size() == 1; }));
    EXPECT_EQ(seen.messages[0], "{\"__tq\":7}");
    EXPECT_EQ(page.readFrame().opcode, 0xA);
    // Unmasked: a protocol error, 1002.
    ASSERT_TRUE(page.sendRaw(std::string("\x81\x01x", 3)));
    WsClient::Frame fault = page.readFrame();
    EXPECT_EQ(fault.opcode, 0x8);
    EXPECT_EQ(fault.payload, std::string("\x03\xEA", 2));
    ASSERT_TRUE(seen.waitFor([&] { return seen.connections.size() == 2; }));
    EXPECT_EQ(log.linesWith({"the page connection broke the protocol; connection closed", "unmasked"}).size(), 1u);

    WsClient second;
    ASSERT_EQ(openPage(second), 101);
    ASSERT_TRUE(second.sendRaw(masked(0x88, std::string("\x0F\xA0" "done", 6))));  // 4000
    WsClient::Frame answer = second.readFrame();
    EXPECT_EQ(answer.opcode, 0x8);
    EXPECT_EQ(answer.payload, std::string("\x0F\xA0", 2));
    ASSERT_TRUE(seen.waitFor([&] { return seen.connections.size() == 4; }));
    EXPECT_EQ(seen.connections, (std::vector<bool>{true, false, true, false}));
    std::lock_guard lock(seen.m);
    EXPECT_EQ(seen.messages.size(), 1u);
}

TEST_F(UiHostTest, NewPageTakesThePlaceOfTheOldAndClosingIsReported) {
    WsClient first, second;
    ASSERT_EQ(openPage(first), 101);
    ASSERT_TRUE(seen.waitFor([&] { return seen.connections.size() == 1; }));
    ASSERT_EQ(openPage(second), 101);
    ASSERT_TRUE(seen.waitFor([&] { return seen.connections.size() == 2; }));
    // The old page is told to go; only the new one receives.
    EXPECT_EQ(first.readText(), std::nullopt);
    ASSERT_TRUE(uiHostSend(R"({"__tqev":"refresh"})"));
    EXPECT_EQ(second.readText(), R"({"__tqev":"refresh"})");
    second.socket.close();
    ASSERT_TRUE(seen.waitFor([&] { return seen.connections.size() == 3; }));
    EXPECT_EQ(seen.connections, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(uiHostPageConnected());
    EXPECT_FALSE(uiHostSend(R"({"__tqev":"refresh"})"));
}

// Every thread that may write to the page at once: the socket's reader
// answering a call inline and the page's pings, a worker answering the
// other calls, threads pushing events, and the host's liveness pings; some
// replies and events too large to be written directly. Every reply must
// reach the page exactly once, and what one thread sends must arrive in the
// order it was sent.
// Every write path at once: answers written by the socket's reader while it
// waits for them, or by the worker that has them (the reader not waiting,
// or no longer), replies on the reader thread, events from other threads,
// frames too large to write directly, and the answers to the page's pings.
// The reader waits for answers (answerWait) and looks for the page's next
// message before it waits for the socket (nextMessageLook), or does neither.
struct ReaderPace {
    std::chrono::microseconds answerWait;
    std::chrono::microseconds nextMessageLook;
};

class UiHostWriters : public ::testing::TestWithParam<ReaderPace> {};

INSTANTIATE_TEST_SUITE_P(ReaderWaits, UiHostWriters,
                         ::testing::Values(ReaderPace{std::chrono::microseconds(0), std::chrono::microseconds(0)},
                                           ReaderPace{std::chrono::microseconds(2000), std::chrono::microseconds(2000)},
                                           ReaderPace{std::chrono::seconds(60), std::chrono::microseconds(2000)}),
                         [](const auto& info) {
                             return "wait" + std::to_string(info.param.answerWait.count()) + "us_look" +
                                    std::to_string(info.param.nextMessageLook.count()) + "us";
                         });

TEST_P(UiHostWriters, RepliesPushesAndPingsFromManyThreadsEachArriveOnceInOrder) {
    constexpr int kCalls = 4000, kPushers = 3, kPushes = 1000, kWindow = 16;
    const std::string big(70 * 1024, 'b');  // past what a thread writes itself
    test::TempDir dir;

    std::mutex jobsMutex;
    std::condition_variable jobsCv;
    std::deque<int> jobs;
    bool jobsDone = false;
    auto reply = [&](int id) {
        std::string json = "{\"r\":" + std::to_string(id) + (id % 37 == 0 ? ",\"pad\":\"" + big + "\"}" : "}");
        if (id % 2 == 0) uiHostSend(std::move(json));
        else uiHostReply(std::move(json));
    };
    UiHostConfig config;
    config.folder = dir.path();
    config.maxQueuedBytes = std::size_t{64} << 20;
    // The host pings every five seconds, so a page busy reading a backlog
    // on a loaded machine is never taken for silent; the page's own pings
    // below put control frames among the replies on every run.
    config.idleTimeout = std::chrono::seconds(10);
    config.answerWait = GetParam().answerWait;
    config.nextMessageLook = GetParam().nextMessageLook;
    std::promise<void> connected;
    config.onPageConnection = [&](bool c) {
        if (c) connected.set_value();
    };
    config.onMessage = [&](std::string json) {
        int id = std::atoi(json.c_str() + json.find(':') + 1);
        if (id % 2 == 0) {
            reply(id);  // on the reader thread, as a command answered at once
            return false;
        }
        std::lock_guard lock(jobsMutex);
        jobs.push_back(id);
        jobsCv.notify_one();
        return true;
    };
    UiHostRun run = startUiHost(std::move(config));
    ASSERT_TRUE(run.ok) << run.error;
    struct Stop {
        ~Stop() { stopUiHost(); }
    } stop;

    std::thread worker([&] {
        std::unique_lock lock(jobsMutex);
        for (;;) {
            jobsCv.wait(lock, [&] { return jobsDone || !jobs.empty(); });
            if (jobs.empty()) return;
            int id = jobs.front();
            jobs.pop_front();
            lock.unlock();
            reply(id);
            lock.lock();
        }
    });
    auto endWorker = [&] {
        {
            std::lock_guard lock(jobsMutex);
            jobsDone = true;
        }
        jobsCv.notify_all();
        worker.join();
    };

    WsClient page;
    std::mutex sendMutex;  // the page's own writes: calls and pongs
    if (page.open(run.identity.port, run.identity.hostHeader(), run.identity.cookieName() + "=" + run.identity.secret,
                  run.identity.origin()) != 101 ||
        connected.get_future().wait_for(60s) != std::future_status::ready) {
        endWorker();
        FAIL() << "the page did not connect";
    }

    // What the page read, kept by its reading thread.
    std::mutex gotMutex;
    std::condition_variable gotCv;
    std::vector<int> replies;
    std::vector<std::vector<int>> pushes(kPushers);
    std::vector<std::string> pongs, pingsSent;
    int lastEven = -1, lastOdd = -1;
    std::string wrong;  // the first thing that arrived malformed or out of order
    bool readerEnded = false;
    std::thread reader([&] {
        for (;;) {
            WsClient::Frame f = page.readFrame(60000ms);
            if (f.opcode == 0x9) {
                std::lock_guard lock(sendMutex);
                page.sendRaw(WsClient::frameHeader(0xA, 0));
                continue;
            }
            std::lock_guard lock(gotMutex);
            if (f.opcode == 0xA) {
                pongs.push_back(f.payload);
                gotCv.notify_all();
                continue;
            }
            if (f.opcode != 0x1) {
                readerEnded = true;
                gotCv.notify_all();
                return;
            }
            if (f.payload.rfind("{\"r\":", 0) == 0) {
                int id = std::stoi(f.payload.substr(5));
                int& last = id % 2 == 0 ? lastEven : lastOdd;
                if (id <= last && wrong.empty()) wrong = "reply " + std::to_string(id) + " after " + std::to_string(last);
                last = id;
                if (id % 37 == 0 && f.payload.find(big) == std::string::npos && wrong.empty())
                    wrong = "reply " + std::to_string(id) + " cut short";
                replies.push_back(id);
            } else if (f.payload.rfind("{\"e\":", 0) == 0) {
                int from = f.payload[5] - '0';
                int n = std::stoi(f.payload.substr(f.payload.find("\"n\":") + 4));
                if (from >= 0 && from < kPushers) pushes[from].push_back(n);
            } else if (wrong.empty()) {
                wrong = "unexpected text: " + f.payload.substr(0, 60);
            }
            gotCv.notify_all();
        }
    });

    std::vector<std::thread> pushers;
    for (int t = 0; t < kPushers; ++t) {
        pushers.emplace_back([&, t] {
            for (int n = 0; n < kPushes; ++n) {
                uiHostSend("{\"e\":" + std::to_string(t) + ",\"n\":" + std::to_string(n) +
                           (n % 53 == 0 ? ",\"pad\":\"" + big + "\"}" : "}"));
            }
        });
    }
    bool allSent = true;
    for (int id = 0; id < kCalls && allSent; ++id) {
        {
            // First one call at a time, so that a reply held back until the
            // page sends again would never come; then a few calls on their
            // way at once, as the interface keeps them.
            int window = id < kCalls / 4 ? 1 : kWindow;
            std::unique_lock lock(gotMutex);
            gotCv.wait(lock, [&] { return readerEnded || id - static_cast<int>(replies.size()) < window; });
            if (readerEnded) break;
        }
        std::lock_guard lock(sendMutex);
        if (id % 50 == 0) {
            // The page's own ping: its pong is one more frame written by the
            // socket's reader among the replies and events.
            std::string payload = "p" + std::to_string(id);
            std::string frame = WsClient::frameHeader(0x9, payload.size());
            const char mask[4] = {0x11, 0x22, 0x33, 0x44};
            for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
            allSent = page.sendRaw(frame);
            std::lock_guard got(gotMutex);
            pingsSent.push_back(payload);
        }
        allSent = allSent && page.sendText("{\"c\":" + std::to_string(id) + "}");
    }
    for (auto& p : pushers) p.join();
    bool complete = false;
    {
        std::unique_lock lock(gotMutex);
        complete = gotCv.wait_for(lock, 120s, [&] {
            if (readerEnded || static_cast<int>(replies.size()) < kCalls) return readerEnded;
            for (auto& p : pushes)
                if (static_cast<int>(p.size()) < kPushes) return false;
            return pongs.size() >= pingsSent.size();
        });
    }
    EXPECT_TRUE(allSent);
    EXPECT_TRUE(uiHostPageConnected()) << "the page was let go";
    boost::system::error_code ignored;
    page.socket.shutdown(test::tcp::socket::shutdown_both, ignored);
    reader.join();
    endWorker();

    EXPECT_TRUE(complete) << "the page was not sent everything";
    EXPECT_EQ(wrong, "");
    std::vector<int> sorted = replies;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> expected(kCalls);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(sorted, expected) << "replies missing or repeated";
    std::vector<int> inOrder(kPushes);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    for (int t = 0; t < kPushers; ++t) EXPECT_EQ(pushes[t], inOrder) << "events of thread " << t;
    EXPECT_EQ(pongs, pingsSent) << "the page's pings answered in order";
}

TEST(UiHostStop, StopsWithAPageConnectedAndCanStartAgain) {
    test::TempDir dir;
    for (int round = 0; round < 2; ++round) {
        UiHostConfig config;
        config.folder = dir.path();
        UiHostRun run = startUiHost(config);
        ASSERT_TRUE(run.ok);
        WsClient page;
        ASSERT_EQ(page.open(run.identity.port, run.identity.hostHeader(),
                            run.identity.cookieName() + "=" + run.identity.secret, run.identity.origin()),
                  101);
        auto stopping = std::async(std::launch::async, [] { stopUiHost(); });
        ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready)
            << "the host did not stop while a page was connected";
        EXPECT_FALSE(uiHostPageConnected());
    }
    UiHostConfig missing;
    EXPECT_FALSE(startUiHost(missing).ok);
}

// A platform call that throws while the host stops (its completion port
// closed behind it, in one run) must not end the program: the stop says so in
// the log and keeps the host's thread and state, never destroying either
// while the thread may run; a new host starts and stops as usual after it.
TEST(UiHostStop, AStopThatFailsMidwayIsLoggedAndKeepsTheHostsThreadAndState) {
    test::TempDir dir;
    test::ScopedLog log;
    UiHostConfig config;
    config.folder = dir.path();
    UiHostRun run = startUiHost(config);
    ASSERT_TRUE(run.ok);
    WsClient page;
    ASSERT_EQ(page.open(run.identity.port, run.identity.hostHeader(),
                        run.identity.cookieName() + "=" + run.identity.secret, run.identity.origin()),
              101);
    {
        ScopedSeam<std::function<void()>> failing(uiHostStopStepSeam(),
                                                  [] { throw std::runtime_error("the completion port is gone"); });
        stopUiHost();
    }
    EXPECT_EQ(log.linesWith({"interface host", "the completion port is gone", "kept"}).size(), 1u);
    EXPECT_FALSE(uiHostPageConnected()) << "a host whose stop failed is still the program's";

    UiHostRun again = startUiHost(config);
    ASSERT_TRUE(again.ok);
    EXPECT_NE(again.identity.port, 0);
    auto stopping = std::async(std::launch::async, [] { stopUiHost(); });
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready) << "the next host did not stop";
}

}  // namespace
}  // namespace tamsel
