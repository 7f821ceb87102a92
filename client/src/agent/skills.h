#pragma once
// Skills: named, fixed sequences of tool calls that the user keeps as small
// JSON files in the "skills" folder of the application data; each becomes one
// more tool, "skill.<name>". The program only reads these files.
#include <cstddef>

#include <nlohmann/json.hpp>

#include "agent/tools.h"

namespace tamsel {

inline constexpr std::size_t kMaxSkillFiles = 60;
// Skills may call skills; a cycle stops here instead of exhausting the stack.
inline constexpr int kMaxSkillNesting = 4;

// Runs steps in order, each after "$in" substitution from input and through
// the same safety checks as a plan step; stops at the first failure.
ToolResult runSkill(const nlohmann::json& steps, const nlohmann::json& input);

namespace ToolRegistry {
// Registers one tool per valid skill file; run after every other family so
// that a skill's risk sees the tools it calls.
void registerSkillTools();
}  // namespace ToolRegistry

}  // namespace tamsel
