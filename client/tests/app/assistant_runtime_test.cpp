#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/assistant_runtime.h"
#include "support/poll.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

// While the program's runtime lives, every thread started through the
// process's entry point is its own, and its stop ends them; once it is gone,
// threads go to the process's owner again instead of a destroyed one.
TEST(AssistantRuntime, OwnsTheThreadsStartedInItsLife) {
    ThreadOwner* before = &threadOwner();
    std::vector<std::string> left;
    {
        AssistantRuntime runtime;
        EXPECT_EQ(&threadOwner(), &runtime.owner());
        ASSERT_TRUE(startOwnedThread(ThreadLane::Voice, "task", [](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock h(m);
            cv.wait(h, stop, [] { return false; });
        }));
        EXPECT_EQ(runtime.owner().running(), 1u);
        left = runtime.stop(std::chrono::steady_clock::now() + 60s);
        EXPECT_EQ(runtime.owner().running(), 0u);
        // Quitting has begun: nothing of the assistant starts any more.
        EXPECT_FALSE(startOwnedThread(ThreadLane::Input, "late", [](std::stop_token) {}));
    }
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(&threadOwner(), before);
}

// A thread that ignores its stop is named at the deadline, and the line the
// program logs before it ends without tearing down names every one.
TEST(AssistantRuntime, NamesTheThreadsLeftRunningAtTheDeadline) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    AssistantRuntime runtime;
    ASSERT_TRUE(startOwnedThread(ThreadLane::Sound, "speech", [&](std::stop_token) {
        std::unique_lock h(m);
        cv.wait(h, [&] { return release; });
    }));
    ASSERT_TRUE(startOwnedThread(ThreadLane::Input, "hold watcher", [](std::stop_token) {}));
    // The quick one has ended before the deadline is set, however loaded the
    // machine: only the one that ignores its stop can be left.
    ASSERT_TRUE(test::pollUntil([&] { return runtime.owner().running() == 1; }));
    std::vector<std::string> left = runtime.stop(std::chrono::steady_clock::now() + 50ms);
    EXPECT_EQ(left, std::vector<std::string>{"sound/speech"});
    EXPECT_EQ(threadsLeftAtQuitText({"sound/speech", "overlays/glow"}),
              "threads still running at quit; the process ends without tearing down: sound/speech, overlays/glow");
    {
        std::lock_guard h(m);
        release = true;
    }
    cv.notify_all();
    // The latecomer ends now; the runtime's end collects it.
    EXPECT_TRUE(runtime.stop(std::chrono::steady_clock::now() + 60s).empty());
}

}  // namespace
}  // namespace tamsel
