#pragma once
// Plan steps for tests of the executor, the journal and playbooks, and the
// journal state those tests start from.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/journal.h"
#include "agent/plan.h"
#include "agent/tools.h"
#include "base/clock.h"

namespace tamsel::test {

// The tool table as it was, back at the scope's end: tools a test adds
// capture the test's own objects and must not outlive it. Entries are
// restored in place, so pointers to them stay valid.
class ScopedToolRegistry {
public:
    ScopedToolRegistry() : saved_(ToolRegistry::instance()) {}
    ~ScopedToolRegistry() {
        auto& table = ToolRegistry::instance();
        std::erase_if(table, [&](const auto& entry) { return !saved_.contains(entry.first); });
        for (auto& [name, spec] : saved_) table[name] = spec;
    }
    ScopedToolRegistry(const ScopedToolRegistry&) = delete;
    ScopedToolRegistry& operator=(const ScopedToolRegistry&) = delete;

private:
    std::map<std::string, ToolSpec, std::less<>> saved_;
};

inline Action act(std::string tool, nlohmann::json args = nlohmann::json::object(), std::string say = {}) {
    Action a;
    a.tool = std::move(tool);
    a.args = std::move(args);
    a.say = std::move(say);
    return a;
}

// A fresh journal and a fixed clock for one test, undone at its end.
struct ScopedJournal {
    explicit ScopedJournal(std::int64_t now = 1'800'000'000) {
        resetChangeJournal();
        setClock([now] { return now; });
    }
    ~ScopedJournal() {
        setClock({});
        resetChangeJournal();
    }
    ScopedJournal(const ScopedJournal&) = delete;
    ScopedJournal& operator=(const ScopedJournal&) = delete;
};

// Makes steps the last completed task, as the voice task worker would.
inline void completeTask(const std::vector<Action>& steps) {
    journalBeginTask("a task");
    for (const auto& s : steps) journalRecord(s, true, "ok");
    journalEndTask(true);
}

}  // namespace tamsel::test
