// The program's log: one line per event with time, thread and place, no
// secret in it, two capped files, and callers that are never held up by a
// writer at work.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "support/log_file.h"

namespace tamsel {
namespace {

const std::regex kLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[(\d+)\] ([^:]+): (.*))");

TEST(Log, OneLinePerEventWithTimeThreadAndPlace) {
    test::ScopedLog log;
    logEvent("bridge", "a command threw");
    logEvent("runner", "could not start the child", 2);
    std::thread([] { logEvent("worker", "from another thread"); }).join();
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    std::smatch first, second, third;
    ASSERT_TRUE(std::regex_match(lines[0], first, kLine)) << lines[0];
    ASSERT_TRUE(std::regex_match(lines[1], second, kLine)) << lines[1];
    ASSERT_TRUE(std::regex_match(lines[2], third, kLine)) << lines[2];
    EXPECT_EQ(first[2], "bridge");
    EXPECT_EQ(first[3], "a command threw");
    EXPECT_EQ(second[3], "could not start the child (code 2)");
    EXPECT_EQ(first[1], second[1]);
    EXPECT_NE(first[1], third[1]);
}

TEST(Log, ACatchBlockTellsTheExceptionWithoutTheTextItParsed) {
    test::ScopedLog log;
    try {
        throw std::runtime_error("disk said no");
    } catch (...) {
        logCaught("scan", "the scan stopped");
    }
    try {
        nlohmann::json parsed = nlohmann::json::parse("{\"token\":\"s3cr3tVALUEs3cr3tVALUE\"");
        ADD_FAILURE() << "parsed a torn object: " << parsed.dump();
    } catch (...) {
        logCaught("reply", "the reply was dropped");
    }
    try {
        throw 7;
    } catch (...) {
        logCaught("odd", "kept going");
    }
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("scan: the scan stopped; caught an exception: disk said no"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("reply: the reply was dropped; caught a JSON error 101"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find("s3cr3t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("odd: kept going; caught an exception of unknown type"), std::string::npos) << lines[2];
    EXPECT_EQ(caughtExceptionText(), "no exception");
}

TEST(Log, SecretsAreBlankedAndTheRestKept) {
    const std::string secret64(64, 'a');
    const std::pair<std::string, std::string> cases[] = {
        // What looks like a secret.
        {"http://127.0.0.1:4242/index.html?key=" + secret64, "http://127.0.0.1:4242/index.html?key=[hidden]"},
        {"access_token=abc&x=1", "access_token=[hidden]&x=1"},
        {"Authorization: Bearer eyJhbGci.eyJzdWIi.c2ln", "Authorization: [hidden]"},
        {"sent Bearer abc.def", "sent Bearer [hidden]"},
        {"auth code: 4/0AX4XfWh", "auth code: [hidden]"},
        {"password = hunter2 then", "password = [hidden] then"},
        {"cookie tamsel_4242=0f3a9c1d2b4e5f60718293a4b5c6d7e8f9", "cookie [hidden]"},
        {"sent 9f86d081884c7d659a2feaa0c55ad015 back", "sent [hidden] back"},
        // What does not.
        {"WinHttpQueryDataAvailable failed", "WinHttpQueryDataAvailable failed"},
        {"C:\\Users\\Ada\\AppData\\Local\\Tamsel\\tamsel.log", "C:\\Users\\Ada\\AppData\\Local\\Tamsel\\tamsel.log"},
        {"exit code 259 after 600 s", "exit code 259 after 600 s"},
        {"command \"uninstList\" threw", "command \"uninstList\" threw"},
        // One event stays one line of valid text.
        {"two\nlines\r\tand\x01 a bell", "two lines  and  a bell"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(scrubLogText(in), out) << in;
    EXPECT_EQ(scrubLogText(std::string(5000, 'x')).size(), kLogMaxText);

    test::ScopedLog log;
    logEvent("host key=" + secret64, "start url ?key=" + secret64);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(secret64), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("host key=[hidden]: start url ?key=[hidden]"), std::string::npos) << lines[0];
}

// Both files stay under the cap, the newest lines are in tamsel.log, and no
// line is torn across the two.
void expectCappedAndWhole(const test::ScopedLog& log, std::uint64_t cap) {
    ASSERT_TRUE(std::filesystem::exists(log.file()));
    ASSERT_TRUE(std::filesystem::exists(log.olderFile()));
    EXPECT_LE(std::filesystem::file_size(log.file()), cap);
    EXPECT_LE(std::filesystem::file_size(log.olderFile()), cap);
    for (const auto& file : {log.file(), log.olderFile()}) {
        std::string text = test::readFileText(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            std::string line = text.substr(start, end - start);
            EXPECT_TRUE(std::regex_match(line, kLine)) << line;
            start = end + 1;
        }
    }
}

TEST(Log, TwoFilesUnderTheCapAcrossRuns) {
    test::ScopedLog log;
    constexpr std::uint64_t kCap = 4096;
    setLogFileCap(kCap);
    for (int i = 0; i < 300; ++i) logEvent("fill", "line " + std::to_string(i));
    expectCappedAndWhole(log, kCap);
    std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("fill: line 299"), std::string::npos) << lines.back();
    EXPECT_EQ(test::readFileText(log.olderFile()).find("fill: line 0\n"), std::string::npos);

    // A later run finds the files as this one left them and keeps the cap.
    for (int i = 0; i < 300; ++i) logEvent("second run", "line " + std::to_string(i));
    expectCappedAndWhole(log, kCap);
    EXPECT_EQ(test::readFileText(log.file()).find("fill: "), std::string::npos);
}

TEST(Log, AFileLeftNearlyFullByAnEarlierRunIsRotatedAtTheRealCap) {
    test::ScopedLog log;
    const std::string earlier = std::string(kLogFileCap - 10, 'e') + "\n";
    test::writeFileText(log.file(), earlier);
    test::writeFileText(log.olderFile(), "the oldest\n");
    logEvent("start", "a new run");
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("start: a new run"), std::string::npos);
    EXPECT_EQ(test::readFileText(log.olderFile()), earlier);
}

TEST(Log, CallersAreNotHeldWhileTheWriterWaitsAndTheQueueIsBounded) {
    test::ScopedLog log;
    // The folder lookup is the writer's first step: holding it holds the
    // writer as a slow disk would.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::filesystem::path folder = log.file().parent_path();
    setLogFolderProvider([&] {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return folder;
    });
    std::thread writer([] { logEvent("writer", "first"); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    // These return while the writer is held: they only queue.
    const int queued = static_cast<int>(kLogMaxPending) + 44;
    for (int i = 0; i < queued; ++i) logEvent("caller", "line " + std::to_string(i));
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    writer.join();
    ASSERT_TRUE(flushLog());
    setLogFolderProvider([folder] { return folder; });
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1 + 1 + kLogMaxPending);
    EXPECT_NE(lines[0].find("writer: first"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("log: 44 lines dropped"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("caller: line 0"), std::string::npos) << lines[2];
    EXPECT_NE(lines.back().find("caller: line " + std::to_string(kLogMaxPending - 1)), std::string::npos);
}

TEST(Log, NoFolderWritesNothingAndReturns) {
    test::ScopedLog log;
    setLogFolderProvider([] { return std::filesystem::path(); });
    logEvent("nowhere", "dropped quietly");
    EXPECT_TRUE(flushLog());
    EXPECT_FALSE(std::filesystem::exists(log.file()));
}

}  // namespace
}  // namespace tamsel
