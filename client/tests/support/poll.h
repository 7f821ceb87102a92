#pragma once
// Waiting for something another process or thread makes true, when there is
// no event to wait on: the condition is asked again every few milliseconds
// until it holds or the generous limit (a hang, not a timing) has passed.
#include <chrono>
#include <thread>

namespace tamsel::test {

template <class Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tamsel::test
