#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/guarded.h"

namespace tamsel {
namespace {

// Both ways in hold the one lock: increments from several threads, half
// through with() and half through lock(), all land.
TEST(Guarded, WithAndLockShareTheOneLock) {
    struct Counts {
        long a = 0, b = 0;
    };
    Guarded<Counts> counts;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counts, t] {
            for (int i = 0; i < 20000; ++i) {
                if ((i + t) % 2) {
                    counts.with([](Counts& c) {
                        ++c.a;
                        ++c.b;
                    });
                } else {
                    auto c = counts.lock();
                    ++c->a;
                    ++(*c).b;
                }
            }
        });
    for (auto& t : threads) t.join();
    const Guarded<Counts>& seen = counts;
    EXPECT_EQ(seen.with([](const Counts& c) { return c.a; }), 80000);
    EXPECT_EQ(seen.lock()->b, 80000);
}

}  // namespace
}  // namespace tamsel
