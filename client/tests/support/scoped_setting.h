#pragma once
// Process-wide state set for one scope and set back at its end, even when an
// assertion leaves the test early: a hook left in place calls into a test
// that is gone, a switch left off changes what later tests run.
#include <utility>

namespace tamsel::test {

// Set(value) now, Set(after) at the end of the scope (by default the empty
// value, which uninstalls a hook).
template <class Value, void (*Set)(Value)>
class ScopedSetting {
public:
    explicit ScopedSetting(Value value, Value after = Value{}) : after_(std::move(after)) { Set(std::move(value)); }
    ~ScopedSetting() { Set(std::move(after_)); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    Value after_;
};

}  // namespace tamsel::test
