#include "agent/executor.h"

#include <algorithm>
#include <exception>

#include "agent/safety.h"
#include "agent/text_match.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

// A command is read out before it runs; beyond this it is cut, since nobody
// follows a longer one by ear.
constexpr std::size_t kSpokenCommandBytes = 160;
constexpr std::size_t kExceptionDetailBytes = 160;

std::string exceptionText(const char* what) { return cutUtf8(makeValidUtf8(what), kExceptionDetailBytes); }

std::vector<std::string> deletePaths(const json& args) {
    std::vector<std::string> paths;
    if (!args.is_object()) return paths;
    if (auto it = args.find("path"); it != args.end() && it->is_string()) paths.push_back(it->get<std::string>());
    if (auto it = args.find("paths"); it != args.end() && it->is_array())
        for (const auto& p : *it)
            if (p.is_string()) paths.push_back(p.get<std::string>());
    return paths;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// The command as it can be read out: one line, cut to a speakable length.
std::string spokenCommand(const std::string& command) {
    std::string flat = command;
    for (char& c : flat)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    std::string cut = cutUtf8(flat, kSpokenCommandBytes);
    if (cut.size() < flat.size()) cut += "...";
    return cut;
}

std::string confirmPromptUnguarded(const Action& step) {
    const std::string& tool = step.tool;
    if (tool == "file.delete") {
        auto paths = deletePaths(step.args);
        if (paths.empty()) return "move that to the Recycle Bin?";
        return "move " + std::to_string(paths.size()) + (paths.size() == 1 ? " item" : " items") +
               " to the Recycle Bin: " + joined(paths, ", ") + "?";
    }
    if (tool == "win.emptyRecycleBin") return "empty the Recycle Bin? Anything in it will be gone for good.";
    if (tool == "win.install") {
        std::string name = argString(step.args, "name", "");
        return name.empty() ? "install that program?" : "install " + spokenCommand(name) + "?";
    }
    if (tool == "win.uninstall") {
        std::string name = argString(step.args, "name", argString(step.args, "app", ""));
        return name.empty() ? "uninstall that program?" : "uninstall " + name + "?";
    }
    // A yes is only a guard when the user heard what will run, so the command
    // itself is named here, whatever wording the service chose.
    if (tool == "dev.run") {
        std::string command = argString(step.args, "command", "");
        return command.empty() ? "want me to run that command?"
                               : "want me to run this command: " + spokenCommand(command) + "?";
    }
    if (!step.confirm.empty()) return step.confirm;
    if (tool == "gmail.send" || tool == "gmail.reply") return "want me to send it?";
    if (tool == "sys.setting") return "that changes a system setting - go ahead?";
    return "want me to go ahead?";
}

struct Run {
    const AgentRunContext& ctx;
    AgentRunOutcome& out;
    std::string lastSaid;

    void speak(const std::string& line) {
        if (ctx.say) ctx.say(line);
    }

    // Speaks a line of the service unless it is empty or was just said.
    void sayIfNew(const std::string& line, bool keep) {
        if (line.empty() || line == lastSaid) return;
        lastSaid = line;
        speak(line);
        if (keep) out.said.push_back(line);
    }

    std::string askUser(const Action& step) {
        if (!ctx.ask) return {};
        std::string prompt;
        try {
            prompt = makeValidUtf8(confirmPrompt(step));
            return makeValidUtf8(ctx.ask(prompt, kConfirmTimeoutMs));
        } catch (...) {
            logCaught("executor", "asking the user threw; the step is skipped as unanswered");
            return {};  // nothing heard: the step is skipped
        }
    }

    // Runs one turn's steps; false when the run must end now.
    bool runSteps(const AgentPlan& plan, json& observations, bool& screenChanged) {
        const auto n = static_cast<std::int32_t>(plan.plan.size());
        for (std::int32_t i = 1; i <= n; ++i) {
            if (ctx.stop.load()) {
                out.stopped = true;
                return true;
            }
            const Action& step = plan.plan[static_cast<std::size_t>(i - 1)];
            const std::string toolName = makeValidUtf8(step.tool);
            const ToolSpec* spec = ToolRegistry::find(step.tool);
            if (ctx.progress) ctx.progress(i, n, step.say.empty() ? toolName : makeValidUtf8(step.say));

            if (!needsConfirmation(ctx.guardrails, step, spec)) {
                if (!step.say.empty()) out.said.push_back(makeValidUtf8(step.say));
            } else {
                std::string reply = askUser(step);
                if (isCancelReply(reply)) {
                    speak("okay, stopping.");
                    out.stopped = true;
                    return false;
                }
                if (!isAffirmativeReply(reply)) {
                    speak("okay, skipping that one.");
                    observations.push_back(observation(toolName, false, "user_declined"));
                    continue;
                }
            }

            std::string errorCode;
            ToolResult result = executeAction(ctx.guardrails, step, errorCode);
            if (errorCode.empty() && ctx.onToolResult) ctx.onToolResult(step, result);
            ++out.stepsRun;
            if (!result.ok) out.detail = result.detail;
            if (result.screenChanged) screenChanged = true;
            if (!result.say.empty()) {
                speak(result.say);
                out.said.push_back(result.say);
            }
            observations.push_back(observation(toolName, result.ok, result.detail));
        }
        return true;
    }

    void go(const AgentPlan& first, std::int32_t maxTurns) {
        AgentPlan current = first;
        current.say = makeValidUtf8(current.say);
        if (!current.say.empty()) {
            lastSaid = current.say;
            speak(current.say);
            out.said.push_back(current.say);
        }
        for (std::int32_t turn = 0;;) {
            if (ctx.stop.load()) {
                out.stopped = true;
                return;
            }
            json observations = json::array();
            bool screenChanged = false;
            if (!runSteps(current, observations, screenChanged) || out.stopped) return;
            if (current.teach || current.done || !ctx.replan) {
                out.completed = true;
                return;
            }
            std::vector<std::uint8_t> image;
            int width = 0, height = 0;
            if (screenChanged && ctx.captureScreen) {
                image = ctx.captureScreen(width, height);
                if (image.empty()) width = height = 0;
            }
            current = ctx.replan(observations, image, width, height);
            current.say = makeValidUtf8(current.say);
            if (!current.ok) {
                sayIfNew(current.say, false);
                out.detail = makeValidUtf8(current.error);
                return;
            }
            sayIfNew(current.say, true);
            if (current.plan.empty()) {
                out.completed = current.done;
                return;
            }
            if (++turn >= maxTurns) return;
        }
    }
};

}  // namespace

GuardrailSettings guardrailsFrom(const AssistantSettings& s) {
    return {s.careful_mode, s.always_allow_send_email, s.always_allow_shell, s.allow_file_deletion};
}

GuardrailSettings loadGuardrailSettings() { return guardrailsFrom(loadAssistantSettings()); }

json observation(const std::string& tool, bool ok, const std::string& detail) {
    return {{"detail", makeValidUtf8(detail)}, {"ok", ok}, {"tool", makeValidUtf8(tool)}};
}

bool needsConfirmation(const GuardrailSettings& g, const Action& step, const ToolSpec* tool) {
    if (g.careful_mode) return true;
    const std::int32_t risk = tool ? std::max(step.risk, tool->risk) : step.risk;
    if (risk == 2) return true;
    if (risk != 1) return false;
    if (g.always_allow_send_email && (step.tool == "gmail.send" || step.tool == "gmail.reply")) return false;
    if (g.always_allow_shell && step.tool == "dev.run") return false;
    return true;
}

std::string confirmPrompt(const Action& step) {
    try {
        return confirmPromptUnguarded(step);
    } catch (...) {
        logCaught("executor", "the confirmation prompt could not be made; the plain one is asked");
        return "want me to go ahead?";
    }
}

bool isCancelReply(std::string_view reply) {
    const std::string r = lowerAscii(reply);
    return containsAny(r, {"stop", "cancel", "wait", "abort", "never mind", "nevermind", "forget it", "hold on"});
}

bool isAffirmativeReply(std::string_view reply) {
    if (reply.empty() || isCancelReply(reply)) return false;
    const std::string r = lowerAscii(reply);
    // "unsure" and "not sure" hold "sure", so they must be turned down before
    // the yes words are looked for.
    if (containsAny(r, {"don't", "do not", " not ", "nope", " no ", "not sure", "unsure"})) return false;
    // Plain substring tests, no word boundaries: "yes.", "yes!" and "yes
    // please" all count, as do whatever the recogniser glues onto a yes. The
    // price is that a word that merely starts with one ("yesterday") counts
    // too; a reply to a yes-or-no question rarely is such a word.
    if (containsAny(r, {"yes", "yeah", "yep", "yup", "sure", "go ahead", "do it", "please do", "send it", "confirm",
                        "affirmative"}))
        return true;
    if (r == "ok" || r == "okay") return true;
    return containsAny(r, {"ok do", "okay do"});
}

ToolResult executeAction(const GuardrailSettings& g, const Action& step, std::string& errorCode) {
    errorCode.clear();
    try {
        const ToolSpec* spec = ToolRegistry::find(step.tool);
        if (!spec) {
            errorCode = "unknown_tool";
            return failedResult("no such tool: " + makeValidUtf8(step.tool));
        }
        SafetyVerdict verdict = checkSafety(step);
        if (verdict.blocked) {
            errorCode = "guardrail";
            return failedResult(verdict.reason, std::string(kBlockedForSafetySay));
        }
        if ((step.tool == "file.delete" || step.tool == "win.emptyRecycleBin" || step.tool == "win.tempClear") &&
            !g.allow_file_deletion) {
            errorCode = "forbidden";
            return failedResult("blocked by the user's settings");
        }
        return runTool(*spec, step.args);
    } catch (const std::exception& e) {
        logCaught("executor", "a step threw; it answered as failed");
        return failedResult("the step failed: " + exceptionText(e.what()));
    } catch (...) {
        logCaught("executor", "a step threw; it answered as failed");
        return failedResult("the step failed");
    }
}

AgentRunOutcome runAgentPlan(const AgentRunContext& context, const AgentPlan& plan, std::int32_t maxTurns) {
    AgentRunOutcome outcome;
    Run run{context, outcome, {}};
    try {
        run.go(plan, maxTurns);
    } catch (const std::exception& e) {
        logCaught("executor", "the plan's run threw; it ended as not completed");
        outcome.completed = false;
        outcome.detail = "the run failed: " + exceptionText(e.what());
    } catch (...) {
        logCaught("executor", "the plan's run threw; it ended as not completed");
        outcome.completed = false;
        outcome.detail = "the run failed";
    }
    return outcome;
}

}  // namespace tamsel
