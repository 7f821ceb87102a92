// Every test program stops the threads it started through the process's own
// owner once its cases have run, before any static they use is destroyed: a
// thread that ignores its stop fails the program here, named.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/owned_threads.h"

namespace {

class OwnedThreadsStop : public ::testing::Environment {
public:
    void TearDown() override {
        auto left = tamsel::threadOwner().stop(std::chrono::steady_clock::now() + std::chrono::seconds(30));
        std::string names;
        for (const auto& n : left) names += n + " ";
        EXPECT_TRUE(left.empty()) << "threads still running after every case: " << names;
    }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new OwnedThreadsStop);

}  // namespace
