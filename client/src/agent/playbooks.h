#pragma once
// Playbooks: the steps of a task the assistant just completed, saved under a
// name in "assistant_playbooks.json" so the user can ask for the same routine
// again. Nothing here runs them: playbook.get hands the steps back to the
// service, which plans them as ordinary, guarded steps.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/plan.h"
#include "agent/tools.h"
#include "base/json_store.h"

namespace tamsel {

struct Playbook {
    std::string name;  // as the user chose it; never empty
    std::int64_t created = 0;
    std::vector<Action> steps;  // tool, args and say; never empty
};

inline constexpr std::size_t kMaxPlaybooks = 30;

// Playbooks without a name or without steps are dropped. state, when given,
// tells whether the file could be read at all.
std::vector<Playbook> loadPlaybooks(JsonFileState* state = nullptr);
// Replaces the list; false when nothing was written (the file could not be
// read now, or the write failed).
bool savePlaybooks(const std::vector<Playbook>& list);

// The tools of the journal and of the playbooks, which a playbook never holds.
bool isJournalOrPlaybookTool(std::string_view tool);

// The handlers of playbook.save, playbook.get, playbook.list, playbook.delete.
ToolResult playbookSave(const nlohmann::json& args);
ToolResult playbookGet(const nlohmann::json& args);
ToolResult playbookList(const nlohmann::json& args);
ToolResult playbookDelete(const nlohmann::json& args);

}  // namespace tamsel
