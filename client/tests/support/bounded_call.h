#pragma once
// Runs a call that must come back by itself, on a thread of its own, and
// waits for it with a generous bound. A call still running at the bound is a
// hang of the code under test: the failure names what did not happen and the
// test program ends there, because the call still uses the test's objects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tamsel::test {

template <class Fn>
auto returnsWithin(std::chrono::milliseconds bound, const std::string& what, Fn fn) {
    using Result = decltype(fn());
    auto done = std::make_shared<std::promise<Result>>();
    std::future<Result> result = done->get_future();
    std::thread([done, fn = std::move(fn)]() mutable { done->set_value(fn()); }).detach();
    if (result.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << what << " (still running after " << bound.count() / 1000 << " s)";
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    return result.get();
}

}  // namespace tamsel::test
