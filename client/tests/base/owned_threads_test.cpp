#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/owned_threads.h"
#include "base/seam.h"
#include "support/poll.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

auto far() { return std::chrono::steady_clock::now() + 60s; }

// Quitting stops the lanes in their fixed order, whatever order the threads
// started in, and joins each lane before it asks the next: a thread of a later
// lane still runs while an earlier lane winds down.
TEST(OwnedThreads, StopGoesLaneByLaneAndJoinsEach) {
    ThreadOwner owner;
    Guarded<std::vector<std::string>> order;
    std::atomic<int> started{0};
    auto body = [&](const char* what) {
        return [&, what](std::stop_token stop) {
            std::mutex m;
            std::condition_variable cv;
            std::stop_callback wake(stop, [&] { std::lock_guard h(m); cv.notify_all(); });
            ++started;
            std::unique_lock h(m);
            cv.wait(h, [&] { return stop.stop_requested(); });
            order.with([&](auto& v) { v.push_back(what); });
        };
    };
    ASSERT_TRUE(owner.start(ThreadLane::Overlays, "glow", body("overlays")));
    ASSERT_TRUE(owner.start(ThreadLane::Voice, "task", body("voice")));
    ASSERT_TRUE(owner.start(ThreadLane::Input, "hold", body("input")));
    ASSERT_TRUE(owner.start(ThreadLane::Sound, "chime", body("sound")));
    EXPECT_EQ(owner.running(), 4u);

    EXPECT_TRUE(owner.stop(far()).empty());
    EXPECT_EQ(order.with([](auto& v) { return v; }),
              (std::vector<std::string>{"input", "voice", "sound", "overlays"}));
    EXPECT_EQ(owner.running(), 0u);
    // Nothing starts once quitting has begun.
    EXPECT_TRUE(owner.stopping());
    EXPECT_FALSE(owner.start(ThreadLane::Voice, "late", [](std::stop_token) {}));
}

// A thread that does not end by the deadline is named, not waited for; the
// ones that did end are joined, and a later stop collects the latecomer.
// A body that ignores its stop until let go: a request the platform keeps open.
struct HeldReply {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    bool startOn(ThreadOwner& owner) {
        return owner.start(ThreadLane::Service, "held reply", [this](std::stop_token) {
            std::unique_lock h(m);
            cv.wait(h, [&] { return released; });
        });
    }
    void letGo() {
        {
            std::lock_guard h(m);
            released = true;
        }
        cv.notify_all();
    }
};

TEST(OwnedThreads, StopNamesWhatOutlivesTheDeadline) {
    ThreadOwner owner;
    HeldReply held;
    ASSERT_TRUE(held.startOn(owner));
    ASSERT_TRUE(owner.start(ThreadLane::Input, "quick", [](std::stop_token) {}));
    // The quick one has ended before the deadline is set, however loaded the
    // machine: only the held one can be left.
    ASSERT_TRUE(test::pollUntil([&] { return owner.running() == 1; }));
    auto left = owner.stop(std::chrono::steady_clock::now() + 20ms);
    EXPECT_EQ(left, std::vector<std::string>{"service/held reply"});
    held.letGo();
    EXPECT_TRUE(owner.stop(far()).empty());
}

// A thread stuck past its stop (a request the platform keeps open) does not
// take the later lanes' time: they are asked while time is left and end in it.
TEST(OwnedThreads, AStuckLaneLeavesTheLaterLanesTimeToEnd) {
    ThreadOwner owner;
    HeldReply held;
    ASSERT_TRUE(held.startOn(owner));
    ASSERT_TRUE(owner.start(ThreadLane::Overlays, "glow", [](std::stop_token stop) {
        std::mutex own;
        std::condition_variable woken;
        std::stop_callback wake(stop, [&] { std::lock_guard h(own); woken.notify_all(); });
        std::unique_lock h(own);
        woken.wait(h, [&] { return stop.stop_requested(); });
    }));
    auto left = owner.stop(std::chrono::steady_clock::now() + 4s);
    EXPECT_EQ(left, std::vector<std::string>{"service/held reply"});
    held.letGo();
    EXPECT_TRUE(owner.stop(far()).empty());
}

// A body that throws is caught on its own thread; the owner goes on.
TEST(OwnedThreads, ThrowingBodyEndsItsThreadOnly) {
    ThreadOwner owner;
    ASSERT_TRUE(owner.start(ThreadLane::Voice, "thrower", [](std::stop_token) { throw std::runtime_error("boom"); }));
    std::atomic<bool> ran{false};
    ASSERT_TRUE(owner.start(ThreadLane::Voice, "after", [&](std::stop_token) { ran = true; }));
    EXPECT_TRUE(owner.stop(far()).empty());
    EXPECT_TRUE(ran.load());
}

// Waiting on owned work: its answer comes back; a wait that is no longer
// wanted ends without it and asks the work to stop; a throw answers nothing.
TEST(OwnedThreads, AwaitOwnedAnswersOrGivesUp) {
    ThreadOwner owner;
    installThreadOwner(&owner);
    struct Uninstall {
        ~Uninstall() { installThreadOwner(nullptr); }
    } uninstall;

    EXPECT_EQ(awaitOwned<int>(ThreadLane::Service, "answer", [](std::stop_token) { return 42; }), 42);

    std::atomic<bool> workSawStop{false};
    std::atomic<bool> giveUp{false};
    int pumps = 0;
    AwaitLimits limits;
    limits.look = 1ms;
    limits.stopped = [&] { return giveUp.load(); };
    limits.pump = [&] {
        if (++pumps == 3) giveUp = true;
    };
    auto none = awaitOwned<int>(ThreadLane::Service, "held", [&](std::stop_token stop) {
        std::mutex m;
        std::condition_variable cv;
        std::stop_callback wake(stop, [&] { std::lock_guard h(m); cv.notify_all(); });
        std::unique_lock h(m);
        cv.wait(h, [&] { return stop.stop_requested(); });
        workSawStop = true;
        return 1;
    }, limits);
    EXPECT_FALSE(none.has_value());
    EXPECT_GE(pumps, 3);

    EXPECT_FALSE(awaitOwned<int>(ThreadLane::Service, "thrower", [](std::stop_token) -> int {
        throw std::runtime_error("no");
    }).has_value());

    EXPECT_TRUE(owner.stop(far()).empty());
    EXPECT_TRUE(workSawStop.load());
}

// A seam answers the platform's piece until one is installed, fills a
// struct's empty parts from the platform's, and a scoped install puts back
// what was there before.
struct TwoParts {
    std::function<int()> a;
    std::function<int()> b;
};
void fillMissing(TwoParts& installed, const TwoParts& platform) {
    if (!installed.a) installed.a = platform.a;
    if (!installed.b) installed.b = platform.b;
}

TEST(Seam, InstallsFillsAndPutsBack) {
    Seam<std::function<int()>> single([] { return 1; });
    EXPECT_EQ(single.get()(), 1);
    {
        ScopedSeam<std::function<int()>> fake(single, [] { return 2; });
        EXPECT_EQ(single.get()(), 2);
        {
            ScopedSeam<std::function<int()>> inner(single, [] { return 3; });
            EXPECT_EQ(single.get()(), 3);
        }
        EXPECT_EQ(single.get()(), 2);
    }
    EXPECT_EQ(single.get()(), 1);

    Seam<TwoParts> parts(TwoParts{[] { return 10; }, [] { return 20; }});
    parts.install(TwoParts{{}, [] { return 21; }});
    TwoParts got = parts.get();
    EXPECT_EQ(got.a(), 10);
    EXPECT_EQ(got.b(), 21);
    EXPECT_FALSE(parts.installed().a);
    parts.reset();
    EXPECT_EQ(parts.get().b(), 20);
}

}  // namespace
}  // namespace tamsel
