/*
 * Tests the repair module: the fix catalogue sent as JSON, the byte cap on collected command
 * output, the single background repair job run through diagRun, diagCancel, diagStatus and
 * stopRepairJob, and the rule that catalogue commands name programs by full path. Job tests swap
 * in fake runners and thread starters through the repair seams. They step the job thread with Gate
 * latches, so each stage of a job is reached on purpose and not by timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "maintenance/repair.h"
#include "support/processor.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

// Opens once; everyone waiting on it goes on.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // The flag is set under the lock before waking, so a waiter checking it afterwards cannot miss
    // it; notifying after unlocking lets the woken thread take the mutex at once.
    void release() {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m);
        // The predicate lets a wait that starts after release return at once, and it absorbs
        // spurious wakeups.
        cv.wait(lock, [&] { return open; });
    }
};

nlohmann::json status() { return nlohmann::json::parse(diagStatus()); }

constexpr auto kJobBound = 60s;  // only ever reached when the job machinery is broken

// rfind with position 0 matches only at the start, so the first entry is checked byte for byte.
// The last loop checks that command text never appears in the list.
TEST(RepairCatalogue, FixesListWithoutCommands) {
    const std::string fixes = diagFixes();
    EXPECT_EQ(fixes.rfind("[{\"id\":\"sfc\",\"name\":\"Repair system files (SFC)\",\"desc\":\"Scans Windows for "
                          "corrupted system files and repairs them. Fixes many random crashes and errors.\","
                          "\"needsReboot\":false,\"disruptive\":false,\"minutes\":10},{\"id\":\"dism\",",
                          0),
              0u)
        << fixes;
    nlohmann::json list = nlohmann::json::parse(fixes);
    std::vector<std::string> ids;
    for (const auto& row : list) ids.push_back(row["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"sfc", "dism", "dism_check", "chkdsk", "wu_reset", "flushdns", "winsock",
                                             "ipreset", "spooler", "temp", "netrenew", "explorer", "wsreset",
                                             "power_high"}));
    // By the id order above, index 6 is winsock, 4 is wu_reset and 5 is flushdns.
    EXPECT_EQ(list[6]["needsReboot"], true);
    EXPECT_EQ(list[4]["disruptive"], true);
    EXPECT_EQ(list[5]["desc"], "Clears the DNS resolver cache. Fixes some 'page won't load' problems.");
    for (const char* command : {"scannow", "RestoreHealth", "netsh", "powercfg", "SoftwareDistribution"})
        EXPECT_EQ(fixes.find(command), std::string::npos) << command;
}

// The last case shows a cap of 200000 bytes. If the kept tail would start inside a UTF-8
// character, that character's remaining bytes go too. e + 199999 'a' is 200001 bytes, so the cut
// falls on é's second byte and only the 'a's remain. In the four-byte case 200003 bytes are cut at
// the smile's third byte, leaving 199998. One byte less puts the cut on the smile's first byte, so
// the smile is kept.
TEST(RepairOutput, TailKeepsWholeCharacters) {
    const std::string e = "\xC3\xA9";               // 2 bytes
    const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
    struct Case {
        const char* what;
        std::string before, piece;
        std::string expected;
    } cases[] = {
        {"under the cap", "abc", "def", "abcdef"},
        {"exactly the cap, a character last", std::string(199998, 'a'), e, std::string(199998, 'a') + e},
        {"exactly the cap, a character first", e + std::string(199990, 'a'), std::string(8, 'b'),
         e + std::string(199990, 'a') + std::string(8, 'b')},
        {"cut inside a two-byte character", e + std::string(199999, 'a'), "", std::string(199999, 'a')},
        {"cut inside a four-byte character", "x" + smile + std::string(199996, 'a'), "zz",
         std::string(199996, 'a') + "zz"},
        {"cut just before a character", "x" + smile + std::string(199995, 'a'), "z",
         smile + std::string(199995, 'a') + "z"},
        {"a piece larger than the cap", "old", std::string(250000, 'n'), std::string(200000, 'n')},
    };
    for (Case& c : cases) {
        std::string out = c.before;
        appendOutputTail(out, c.piece);
        EXPECT_LE(out.size(), kRepairOutputCap) << c.what;
        // A plain truth check so a failure prints sizes rather than two strings of up to 200000
        // bytes.
        EXPECT_TRUE(out == c.expected) << c.what << ": " << out.size() << " bytes, expected " << c.expected.size();
    }
}

// Each test installs a fake runner; tear-down lets a waiting job end and puts
// the real seams back, even after a failed assertion.
class RepairJobs : public ::testing::Test {
protected:
    // A runner opens entered once it is running, and the test opens proceed to let it return.
    // previous holds the seams from before SetUp and is restored in TearDown.
    Gate entered, proceed;
    RepairSeams previous;

    // Starts from the default seams so only the runner, and the thread starter when one is given,
    // differ.
    void install(RepairRunner runner, ThreadStarter start = {}) {
        RepairSeams seams = defaultRepairSeams();
        seams.runner = std::move(runner);
        if (start) seams.startThread = std::move(start);
        setRepairSeams(std::move(seams));
    }
    // Prints a line, says it is running, waits for the test, exits with code.
    RepairRunner waitingRunner(int code) {
        return [this, code](const RepairAction&, const RepairSink& sink) {
            sink.append("working\r\n");
            entered.release();
            proceed.wait();
            return code;
        };
    }
    void SetUp() override {
        // Waits out any job from an earlier test before swapping seams, so a leftover job never
        // meets this test's runner or gates.
        ASSERT_TRUE(waitRepairJobIdle(kJobBound));
        previous = setRepairSeams(defaultRepairSeams());
    }
    void TearDown() override {
        // Opens both gates first so a runner blocked in waitingRunner can return; waiting for idle
        // before that would spend all of kJobBound.
        entered.release();
        proceed.release();
        EXPECT_TRUE(waitRepairJobIdle(kJobBound));
        setRepairSeams(std::move(previous));
    }
};

TEST_F(RepairJobs, RunsOneJobAtATimeAndKeepsItsOutcome) {
    install(waitingRunner(7));
    // Ids must match exactly, so upper case, a trailing space, empty and unknown ids are each
    // refused with 1.
    for (const char* id : {"SFC", "", "sfc ", "unknown"}) EXPECT_EQ(diagRun(id), 1) << id;

    ASSERT_EQ(diagRun("sfc"), 0);
    entered.wait();
    nlohmann::json s = status();
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["id"], "sfc");
    EXPECT_EQ(s["exitCode"], 0);
    EXPECT_EQ(s["output"], "> Repair system files (SFC)\n\nworking\n");  // CRs are not sent

    EXPECT_EQ(diagRun("dism"), 1);  // one at a time
    EXPECT_EQ(status()["id"], "sfc");

    // Once the runner returns 7, the output gains a blank line and a closing line, and the reply
    // adds ok, a plain-language verdict and advice.
    proceed.release();
    ASSERT_TRUE(waitRepairJobIdle(kJobBound));
    EXPECT_EQ(diagStatus(),
              "{\"running\":false,\"id\":\"sfc\",\"exitCode\":7,\"output\":\"> Repair system files (SFC)\\n\\nworking\\n"
              "\\n\\n[finished, exit code 7]\",\"ok\":false,\"words\":\"System File Checker did not finish: it stopped "
              "with code 7, which it does not explain.\",\"advice\":\"Restart the PC and run it again.\"}");

    // The next job joins the finished one and starts afresh.
    install([](const RepairAction&, const RepairSink&) { return 0; });
    // A runner that appends nothing still leaves the header's blank line and the closing one,
    // hence four LFs in a row.
    ASSERT_EQ(diagRun("flushdns"), 0);
    ASSERT_TRUE(waitRepairJobIdle(kJobBound));
    s = status();
    EXPECT_EQ(s["id"], "flushdns");
    EXPECT_EQ(s["exitCode"], 0);
    EXPECT_EQ(s["output"], "> Flush DNS cache\n\n\n\n[finished, exit code 0]");
}

TEST_F(RepairJobs, CancelStopsWhatTheRunnerPublished) {
    std::atomic<int> stops{0};
    // The stop captures the local stopped by reference, so the runner clears its published stop
    // before returning. Exit code 1 shows that the stop ended the wait.
    install([&](const RepairAction&, const RepairSink& sink) {
        std::atomic<bool> stopped{false};
        sink.publishStop([&] {
            stopped = true;
            ++stops;
            proceed.release();
        });
        entered.release();
        proceed.wait();
        sink.publishStop({});
        return stopped ? 1 : 0;
    });
    ASSERT_EQ(diagRun("dism"), 0);
    entered.wait();
    diagCancel();
    ASSERT_TRUE(waitRepairJobIdle(kJobBound));
    EXPECT_EQ(stops, 1);
    nlohmann::json s = status();
    EXPECT_EQ(s["exitCode"], 1);
    EXPECT_TRUE(s["output"].get<std::string>().ends_with("[finished, exit code 1]"));

    diagCancel();  // nothing runs: nothing to stop
    EXPECT_EQ(stops, 1);
}

TEST_F(RepairJobs, CancelBeforeTheCommandStartedStopsItAsItStarts) {
    Gate cancelled;
    std::atomic<int> stops{0};
    // The cancel arrives before anything is published, so the stop published later is called as it
    // is published, once.
    install([&](const RepairAction&, const RepairSink& sink) {
        entered.release();
        cancelled.wait();
        sink.publishStop([&] { ++stops; });
        sink.publishStop({});
        return 1;
    });
    ASSERT_EQ(diagRun("chkdsk"), 0);
    entered.wait();
    diagCancel();
    cancelled.release();
    ASSERT_TRUE(waitRepairJobIdle(kJobBound));
    EXPECT_EQ(stops, 1);

    // A new job starts without the old cancel.
    stops = 0;
    install([&](const RepairAction&, const RepairSink& sink) {
        sink.publishStop([&] { ++stops; });
        sink.publishStop({});
        return 0;
    });
    ASSERT_EQ(diagRun("chkdsk"), 0);
    ASSERT_TRUE(waitRepairJobIdle(kJobBound));
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(status()["exitCode"], 0);
}

TEST_F(RepairJobs, FailuresEndTheJobInsteadOfBlockingTheNext) {
    // The starter throws what std::thread throws when no thread can be made. diagRun must refuse
    // and leave a finished status with code -1, not a job that reads as running.
    install(waitingRunner(0), [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_EQ(diagRun("sfc"), 1);
    nlohmann::json s = status();
    EXPECT_EQ(s["running"], false);
    EXPECT_EQ(s["exitCode"], -1);

    // A throwing runner ends the job with code -1 but keeps what it appended first.
    install([](const RepairAction&, const RepairSink& sink) -> int {
        sink.append("partial");
        throw std::runtime_error("runner broke");
    });
    ASSERT_EQ(diagRun("sfc"), 0);
    ASSERT_TRUE(waitRepairJobIdle(kJobBound));
    EXPECT_EQ(status()["output"], "> Repair system files (SFC)\n\npartial\n\n[finished, exit code -1]");
}

// The status is one moment of the job: a job that reads as finished carries
// its own exit code and final line, never the 0 it had while running. The
// job's end races the polls; on one processor a woken job thread takes over
// from the poller right where it lets go of the job's lock, which is where a
// status read in two steps would mix the two states.
TEST_F(RepairJobs, StatusNeverMixesARunningAndAFinishedJob) {
    // Pins the process to one processor for the test's lifetime; kPinsToOneProcessor says whether
    // pinning works here.
    test::ScopedSingleProcessor oneProcessor;
    // Without the pinning the rounds only check that each reply is whole.
    const int rounds = test::kPinsToOneProcessor ? 300 : 40;
    for (int round = 0; round < rounds; ++round) {
        // The runner holds a copy of the shared pointer, so each round's gate lives as long as
        // that runner.
        auto go = std::make_shared<Gate>();
        install([go](const RepairAction&, const RepairSink&) {
            go->wait();
            return 7;
        });
        ASSERT_EQ(diagRun("spooler"), 0);
        go->release();
        for (;;) {
            const std::string reply = diagStatus();
            if (reply.starts_with("{\"running\":true")) {
                ASSERT_NE(reply.find("\"exitCode\":0,"), std::string::npos) << round << ": " << reply;
                ASSERT_FALSE(reply.ends_with("]\"}")) << round << ": " << reply;
                continue;
            }
            // The first reply that is not running must already carry code 7 and the whole final
            // output.
            ASSERT_TRUE(reply.ends_with(",\"exitCode\":7,\"output\":\"> Restart the print spooler\\n\\n\\n\\n"
                                        "[finished, exit code 7]\",\"ok\":false,\"words\":\"The command did not finish: it "
                                        "stopped with code 7, which it does not explain.\",\"advice\":\"Restart the PC and "
                                        "run it again.\"}"))
                << round << ": " << reply;
            break;
        }
    }
}

TEST_F(RepairJobs, ShutDownCancelsAndJoins) {
    // The published stop opens proceed, so stopRepairJob can cancel the runner and join its thread
    // within the bound.
    install([this](const RepairAction&, const RepairSink& sink) {
        sink.publishStop([this] { proceed.release(); });
        entered.release();
        proceed.wait();
        sink.publishStop({});
        return 1;
    });
    ASSERT_EQ(diagRun("sfc"), 0);
    entered.wait();
    EXPECT_TRUE(stopRepairJob(kJobBound));
    EXPECT_EQ(status()["running"], false);
    EXPECT_TRUE(stopRepairJob(kJobBound));  // nothing left to join
}

TEST_F(RepairJobs, ShutDownLeavesAJobThatWillNotStopToTheProcessEnd) {
    install(waitingRunner(0));  // publishes no stop: cancel cannot reach it
    ASSERT_EQ(diagRun("sfc"), 0);
    entered.wait();
    // With 1ms and no published stop, stopRepairJob gives up and returns false while the job keeps
    // running.
    EXPECT_FALSE(stopRepairJob(1ms));
    EXPECT_EQ(status()["running"], true);
    proceed.release();
    ASSERT_TRUE(waitRepairJobIdle(kJobBound));
    // The detached job ended; the next one starts normally.
    install([](const RepairAction&, const RepairSink&) { return 0; });
    EXPECT_EQ(diagRun("sfc"), 0);
    EXPECT_TRUE(stopRepairJob(kJobBound));
}

// {system} and {windows} stand for those folders wherever they appear.
TEST(RepairCatalogue, EveryProgramIsNamedByItsFullPath) {
    for (const RepairAction& a : repairCatalogue()) {
        if (a.command.empty()) continue;
        SCOPED_TRACE(a.id);
        // Expands each command with the test folders C:\S and C:\W.
        std::wstring line = withProgramFolders(a.command, L"C:\\S", L"C:\\W");
        // Every program the line starts, after each "&", is a quoted full path.
        for (std::size_t at = 0; at != std::wstring::npos;) {
            // Skips spaces after the previous separator; the part then runs to the next " & " or
            // the line's end.
            std::size_t from = line.find_first_not_of(L" ", at);
            std::wstring_view part = std::wstring_view(line).substr(from);
            part = part.substr(0, part.find(L" & "));
            // The 9-character start prefix is dropped so the program after it is checked; rd is a
            // shell built-in with no path.
            if (part.starts_with(L"start \"\" ")) part.remove_prefix(9);
            const bool builtIn = part.starts_with(L"rd ");
            EXPECT_TRUE(builtIn || part.starts_with(L"\"C:\\S\\") || part.starts_with(L"\"C:\\W\\"))
                << wideTextToUtf8(std::wstring(part));
            // Adding 3 steps past " & "; npos ends the loop.
            at = line.find(L" & ", from);
            if (at != std::wstring::npos) at += 3;
        }
    }
    EXPECT_EQ(withProgramFolders(L"\"{system}\\a.exe\" & \"{windows}\\b.exe\"", L"C:\\S", L"C:\\W"),
              L"\"C:\\S\\a.exe\" & \"C:\\W\\b.exe\"");
    // An empty system folder makes the whole line empty, not a command with a relative path.
    EXPECT_EQ(withProgramFolders(L"\"{system}\\a.exe\"", L"", L"C:\\W"), L"");
}

}  // namespace
}  // namespace tamsel
