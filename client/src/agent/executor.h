#pragma once
// Runs an agent plan on the PC: each step through the tool registry, after a
// spoken confirmation when it is risky and after the safety checker and the
// user's own permissions; each outcome goes back to the service, which answers
// with the next steps, for a bounded number of turns.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/plan.h"
#include "agent/tools.h"

namespace tamsel {

struct AssistantSettings;

// The user's permissions, copied for each run from the assistant settings.
struct GuardrailSettings {
    bool careful_mode = false;             // confirm every step
    bool always_allow_send_email = false;  // gmail.send / gmail.reply run unasked when merely sensitive
    bool always_allow_shell = false;       // dev.run runs unasked when merely sensitive
    bool allow_file_deletion = true;       // file.delete, win.emptyRecycleBin and win.tempClear may run at all
};

GuardrailSettings guardrailsFrom(const AssistantSettings& settings);
// Read afresh from the settings file.
GuardrailSettings loadGuardrailSettings();

// One run's links to the world. Every callback runs on the executor's thread
// and may block. Only `say` is needed; without `ask` every confirmation hears
// nothing (the step is skipped); without `replan` the run ends after one turn.
struct AgentRunContext {
    GuardrailSettings guardrails;
    std::function<void(const std::string& line)> say;
    std::function<std::string(const std::string& prompt, std::int32_t timeoutMs)> ask;
    std::function<void(std::int32_t step, std::int32_t count, const std::string& label)> progress;
    // A JPEG screenshot and its size in pixels; empty when none could be taken.
    std::function<std::vector<std::uint8_t>(int& width, int& height)> captureScreen;
    std::function<AgentPlan(const nlohmann::json& observations, const std::vector<std::uint8_t>& image, int width,
                            int height)>
        replan;
    // Told of every call that reached a tool's handler (refused steps are not).
    std::function<void(const Action& step, const ToolResult& result)> onToolResult;
    // Set from other threads; takes effect between steps.
    std::atomic<bool> stop{false};
};

struct AgentRunOutcome {
    bool completed = false;
    bool stopped = false;
    std::int32_t stepsRun = 0;  // steps that went to executeAction, whatever came of them
    std::string detail;         // the last failure: a step's detail or a replan's error
    std::vector<std::string> said;
};

inline constexpr std::int32_t kConfirmTimeoutMs = 12000;
inline constexpr std::string_view kBlockedForSafetySay = "I can't do that - it's blocked for safety.";

// Runs plan (a copy; the caller's is not changed) for at most maxTurns turns
// of steps. Never throws.
AgentRunOutcome runAgentPlan(const AgentRunContext& context, const AgentPlan& plan, std::int32_t maxTurns);

// One step: refused with errorCode "unknown_tool", "guardrail" or "forbidden",
// else the tool's own result (errorCode empty). Never throws.
ToolResult executeAction(const GuardrailSettings& guardrails, const Action& step, std::string& errorCode);

// Whether the step is asked about before it runs; tool is the registered tool
// or null.
bool needsConfirmation(const GuardrailSettings& guardrails, const Action& step, const ToolSpec* tool);
// The question asked before a step.
std::string confirmPrompt(const Action& step);

bool isCancelReply(std::string_view reply);
bool isAffirmativeReply(std::string_view reply);

// {"detail", "ok", "tool"}: one step's report to the service.
nlohmann::json observation(const std::string& tool, bool ok, const std::string& detail);

}  // namespace tamsel
