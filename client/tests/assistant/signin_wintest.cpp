// Google sign-in end to end under Windows sockets: the system's SHA-256, the
// loopback listener and what the browser gets back.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "assistant/google_signin.h"
#include "assistant/page_commands.h"
#include "base/owned_threads.h"
#include "base/page_command.h"
#include "base/text.h"
#include "support/bounded_call.h"
#include "support/page_rows.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

TEST(SignInWin, Rfc7636AppendixBVector) {
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    std::string digest = sha256Digest(verifier);
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(base64UrlEncode(digest), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(base64UrlEncode(sha256Digest("")), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

// A stand-in browser: it reads the redirect port from the authorization URL
// and plays the given connections against it on its own thread.
struct FakeBrowser {
    struct Visit {
        std::string send;       // bytes to send, "{state}" standing for the URL's state; empty: stay silent
        std::string received;   // what came back before the listener closed
    };
    std::vector<Visit> visits;
    std::string url;
    std::thread thread;
    std::mutex mutex;

    static int portOf(const std::string& url) {
        const std::string key = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
        auto at = url.find(key);
        return at == std::string::npos ? 0 : std::atoi(url.c_str() + at + key.size());
    }

    static std::string stateOf(const std::string& url) {
        auto at = url.find("&state=");
        if (at == std::string::npos) return {};
        at += 7;
        return url.substr(at, url.find('&', at) - at);
    }

    std::function<bool(const std::string&)> opener() {
        return [this](const std::string& u) {
            url = u;
            int port = portOf(u);
            for (Visit& v : visits)
                for (auto at = v.send.find("{state}"); at != std::string::npos; at = v.send.find("{state}"))
                    v.send.replace(at, 7, stateOf(u));
            thread = std::thread([this, port] {
                std::vector<SOCKET> sockets;
                for (Visit& v : visits) {
                    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    a.sin_port = htons(static_cast<u_short>(port));
                    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
                    if (!v.send.empty()) send(s, v.send.data(), static_cast<int>(v.send.size()), 0);
                    sockets.push_back(s);
                }
                for (std::size_t i = 0; i < sockets.size(); ++i) {
                    // Reads until the listener closes; the bound only ends a
                    // test whose listener never does.
                    DWORD timeout = 120000;
                    setsockopt(sockets[i], SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
                    char buffer[1024];
                    for (;;) {
                        int n = recv(sockets[i], buffer, sizeof(buffer), 0);
                        if (n <= 0) break;
                        visits[i].received.append(buffer, static_cast<std::size_t>(n));
                    }
                    closesocket(sockets[i]);
                }
            });
            return true;
        };
    }
    void finish() {
        if (thread.joinable()) thread.join();
    }
    // A failed assertion before finish() must not leave a joinable thread.
    ~FakeBrowser() { finish(); }
};

struct Winsock {
    Winsock() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~Winsock() { WSACleanup(); }
};

SignInOptions optionsFor(FakeBrowser& browser, std::chrono::milliseconds wait) {
    SignInOptions options;
    options.clientId = "client-1.apps";
    options.openBrowser = browser.opener();
    options.wait = wait;
    return options;
}

std::string paramOf(const std::string& url, const std::string& name) {
    auto at = url.find("&" + name + "=");
    if (at == std::string::npos) return {};
    at += name.size() + 2;
    return url.substr(at, url.find('&', at) - at);
}

std::string bodyOf(const std::string& reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

TEST(SignInWin, CodeComesBackWithTheSignedInPage) {
    Winsock ws;
    FakeBrowser browser;
    browser.visits = {{"GET /?state={state}&code=4%2Fab&scope=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""}};
    std::string result = googleSignInWith(optionsFor(browser, std::chrono::minutes(2)));
    browser.finish();

    nlohmann::json r = nlohmann::json::parse(result, nullptr, false);
    ASSERT_TRUE(r.is_object()) << result;
    EXPECT_EQ(r["code"], "4/ab");
    std::string verifier = r["code_verifier"];
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    std::string redirect = r["redirect_uri"];
    EXPECT_EQ(redirect, "http://127.0.0.1:" + std::to_string(FakeBrowser::portOf(browser.url)));
    EXPECT_EQ(result.find("{\"code\":"), 0u);  // key order: code, code_verifier, redirect_uri

    // The challenge in the URL is the verifier's, and the URL names the client and the listener.
    std::string challenge = paramOf(browser.url, "code_challenge");
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(challenge, base64UrlEncode(sha256Digest(verifier)));
    EXPECT_EQ(paramOf(browser.url, "client_id"), "client-1.apps");
    EXPECT_EQ(paramOf(browser.url, "redirect_uri"), percentEncode(redirect));
    EXPECT_EQ(browser.url.find("https://accounts.google.com/o/oauth2/v2/auth?response_type=code&"), 0u);

    const std::string& page = browser.visits[0].received;
    EXPECT_NE(page.find("Content-Length: 446\r\n"), std::string::npos) << page;
    EXPECT_EQ(bodyOf(page).size(), 446u);
    EXPECT_NE(page.find("You're signed in"), std::string::npos);
}

TEST(SignInWin, ARedirectWithoutACodeGetsTheCancelledPage) {
    Winsock ws;
    FakeBrowser browser;
    browser.visits = {{"GET /?state={state}&error=access_denied HTTP/1.1\r\n\r\n", ""}};
    EXPECT_EQ(googleSignInWith(optionsFor(browser, std::chrono::minutes(2))), "");
    browser.finish();
    EXPECT_NE(browser.visits[0].received.find("Content-Length: 223\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(browser.visits[0].received).size(), 223u);
}

TEST(SignInWin, ASilentConnectionReturnsAtTheBound) {
    Winsock ws;
    FakeBrowser browser;
    browser.visits = {{"", ""}};
    // The connection would be dropped for idling only after an hour and the
    // browser keeps it open: only the whole wait can end the sign-in.
    SignInOptions options = optionsFor(browser, 1500ms);
    options.idleConnection = std::chrono::hours(1);
    EXPECT_EQ(test::returnsWithin(60s, "the sign-in did not end at its bound while a connection stayed silent",
                                  [&] { return googleSignInWith(options); }),
              "");
    browser.finish();
    EXPECT_EQ(browser.visits[0].received, "");  // closed by the listener, nothing sent
}

TEST(SignInWin, APreConnectDoesNotHideTheRealRedirect) {
    Winsock ws;
    FakeBrowser browser;
    browser.visits = {{"", ""}, {"POST / HTTP/1.1\r\n\r\n", ""}, {"GET /?code=xyz&state={state} HTTP/1.1\r\n\r\n", ""}};
    // Neither the wait nor the idle bound ends anything here: the redirect
    // must be answered while the silent connection is still open.
    SignInOptions options = optionsFor(browser, std::chrono::hours(1));
    options.idleConnection = std::chrono::hours(1);
    std::string result = test::returnsWithin(60s, "the redirect was not answered while a silent connection stayed open",
                                             [&] { return googleSignInWith(options); });
    browser.finish();
    EXPECT_EQ(nlohmann::json::parse(result, nullptr, false).value("code", ""), "xyz") << result;
    EXPECT_EQ(bodyOf(browser.visits[2].received).size(), 446u);
}

// Hidden danger: another local process answers the redirect port first with
// a code of its choosing.
TEST(SignInWin, OnlyTheRedirectCarryingThisSignInsStateIsTaken) {
    Winsock ws;
    FakeBrowser browser;
    browser.visits = {
        {"GET /?code=ATTACKER-1 HTTP/1.1\r\n\r\n", ""},
        {"GET /?state=forged&code=ATTACKER-2 HTTP/1.1\r\n\r\n", ""},
        {"GET /elsewhere?state={state}&code=ATTACKER-3 HTTP/1.1\r\n\r\n", ""},
        {"GET /?error=access_denied HTTP/1.1\r\n\r\n", ""},
        {"GET /?state={state}&code=RIGHT HTTP/1.1\r\n\r\n", ""},
    };
    SignInOptions options = optionsFor(browser, std::chrono::hours(1));
    options.idleConnection = std::chrono::hours(1);
    std::string result = test::returnsWithin(60s, "the sign-in did not end at the right redirect",
                                             [&] { return googleSignInWith(options); });
    browser.finish();
    EXPECT_EQ(nlohmann::json::parse(result, nullptr, false).value("code", ""), "RIGHT") << result;
    const std::string state = FakeBrowser::stateOf(browser.url);
    EXPECT_GE(state.size(), 22u) << browser.url;  // 128 bits or more, base64url
    for (std::size_t i = 0; i + 1 < browser.visits.size(); ++i) {
        EXPECT_NE(browser.visits[i].received.find("HTTP/1.1 400 "), std::string::npos) << i;
        EXPECT_EQ(browser.visits[i].received.find("signed in"), std::string::npos) << i;
    }
    EXPECT_NE(browser.visits.back().received.find("You're signed in"), std::string::npos);

    // Two sign-ins never share a state.
    FakeBrowser second;
    second.visits = {{"GET /?state={state}&error=access_denied HTTP/1.1\r\n\r\n", ""}};
    EXPECT_EQ(googleSignInWith(optionsFor(second, std::chrono::minutes(2))), "");
    second.finish();
    EXPECT_NE(FakeBrowser::stateOf(second.url), state);
    EXPECT_NE(second.visits[0].received.find("Sign-in cancelled"), std::string::npos);
}

TEST(SignInWin, NothingStartsWithoutAClientIdOrABrowser) {
    bool opened = false;
    SignInOptions options;
    options.openBrowser = [&](const std::string&) { return opened = true; };
    EXPECT_EQ(googleSignInWith(options), "");
    EXPECT_FALSE(opened);
    options.clientId = "c";
    options.openBrowser = [](const std::string&) { return false; };
    options.wait = std::chrono::hours(1);
    EXPECT_EQ(test::returnsWithin(60s, "the sign-in waited although no browser opened",
                                  [&] { return googleSignInWith(options); }),
              "");
}

// The page bridge's worker as the page meets it: one thread that runs the
// commands in the order they were sent, each after the one before ended.
class CommandWorker {
public:
    explicit CommandWorker(std::vector<CommandRow> rows) : rows_(std::move(rows)), thread_([this] { run(); }) {}
    ~CommandWorker() {
        {
            std::lock_guard hold(lock_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    std::shared_future<std::string> send(std::string name) {
        std::packaged_task<std::string()> task([this, name] { return test::callRow(rows_, name); });
        std::shared_future<std::string> reply = task.get_future().share();
        {
            std::lock_guard hold(lock_);
            queue_.push_back(std::move(task));
        }
        changed_.notify_all();
        return reply;
    }
    // The reply, or the test program ends naming the command that never answered.
    std::string call(const std::string& name) {
        std::shared_future<std::string> reply = send(name);
        return test::returnsWithin(60s, name + " was not answered", [reply] { return reply.get(); });
    }

private:
    void run() {
        for (;;) {
            std::packaged_task<std::string()> task;
            {
                std::unique_lock hold(lock_);
                changed_.wait(hold, [&] { return closing_ || !queue_.empty(); });
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    std::vector<CommandRow> rows_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::packaged_task<std::string()>> queue_;
    bool closing_ = false;
    std::thread thread_;
};

// The sign-in's thread runs under this test's own owner, stopped by the test.
struct OwnThreads {
    ThreadOwner owner;
    OwnThreads() { installThreadOwner(&owner); }
    ~OwnThreads() {
        owner.stop(std::chrono::steady_clock::now() + 30s);
        installThreadOwner(nullptr);
    }
};

// Counts the window's returns to the front, and puts the shell's hooks back.
struct ShownCount {
    ShellCommandHooks before = shellCommandHooks();
    std::shared_ptr<std::atomic<int>> shown = std::make_shared<std::atomic<int>>(0);
    ShownCount() { setShellCommandHooks({[n = shown] { ++*n; }, {}, {}}); }
    ~ShownCount() { setShellCommandHooks(before); }
};

// While the browser is out, the sign-in holds no worker: other commands, the
// poll among them, answer at once; a quit ends the wait.
TEST(SignInWin, PageCommandsAnswerWhileASignInWaits) {
    Winsock ws;
    OwnThreads threads;
    ShownCount window;
    FakeBrowser browser;
    browser.visits = {{"", ""}};  // the browser connects and never brings the redirect
    ScopedSeam<SignInPort> options(signInSeam(), [&] {
        SignInOptions o = optionsFor(browser, std::chrono::hours(1));
        o.idleConnection = std::chrono::hours(1);
        return o;
    });
    CommandWorker worker(assistantPageCommands());

    EXPECT_EQ(worker.call("googleSignIn"), "1");
    EXPECT_EQ(worker.call("googleReady"), googleReady() ? "1" : "0");
    EXPECT_EQ(worker.call("googleSignInStatus"), R"({"state":"running"})");
    // A second start while one runs starts nothing new: the page polls the one running.
    EXPECT_EQ(worker.call("googleSignIn"), "1");
    EXPECT_EQ(worker.call("googleSignInStatus"), R"({"state":"running"})");
    EXPECT_EQ(window.shown->load(), 0);

    // The quit: the sign-in's thread ends on its stop, the listener closes and
    // the page is told the sign-in ended without a code.
    EXPECT_EQ(threads.owner.stop(std::chrono::steady_clock::now() + 30s), std::vector<std::string>{});
    browser.finish();
    EXPECT_EQ(browser.visits[0].received, "");
    EXPECT_EQ(worker.call("googleSignInStatus"), R"({"state":"done","proof":""})");
    EXPECT_EQ(window.shown->load(), 1);
    // Told once.
    EXPECT_EQ(worker.call("googleSignInStatus"), R"({"state":"none"})");
}

TEST(SignInWin, ThePollBringsTheProofOnce) {
    Winsock ws;
    OwnThreads threads;
    ShownCount window;
    FakeBrowser browser;
    browser.visits = {{"GET /?state={state}&code=4%2Fpolled HTTP/1.1\r\n\r\n", ""}};
    ScopedSeam<SignInPort> options(signInSeam(), [&] { return optionsFor(browser, std::chrono::hours(1)); });
    CommandWorker worker(assistantPageCommands());

    ASSERT_EQ(worker.call("googleSignIn"), "1");
    // Polled as the page polls, until the sign-in is no longer running.
    nlohmann::json status;
    do {
        status = nlohmann::json::parse(worker.call("googleSignInStatus"), nullptr, false);
    } while (status.is_object() && status.value("state", "") == "running");
    browser.finish();
    ASSERT_EQ(status.value("state", ""), "done") << status.dump();
    nlohmann::json proof = nlohmann::json::parse(status.value("proof", ""), nullptr, false);
    EXPECT_EQ(proof.value("code", ""), "4/polled") << status.dump();
    EXPECT_EQ(proof.value("redirect_uri", ""), "http://127.0.0.1:" + std::to_string(FakeBrowser::portOf(browser.url)));
    EXPECT_NE(browser.visits[0].received.find("You're signed in"), std::string::npos);
    EXPECT_EQ(window.shown->load(), 1);
    EXPECT_EQ(worker.call("googleSignInStatus"), R"({"state":"none"})");
}

}  // namespace
}  // namespace tamsel
