#include "agent/executor.h"

#include <algorithm>
#include <exception>

#include "agent/journal.h"
#include "agent/key_chord.h"
#include "agent/safety.h"
#include "agent/text_match.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/user_folders.h"

namespace tamsel {
namespace {

using nlohmann::json;

// A question longer than this is not followed by ear: the step it asks
// about is refused instead of being asked in part.
constexpr std::size_t kSpokenQuestionBytes = 400;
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

// Text as it can be read out: one line, control bytes as blanks.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

// A value as the user hears it: text as it is, numbers and yes/no in words,
// a list item by item.
std::string spokenValue(const json& v) {
    if (v.is_string()) return oneLine(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? "on" : "off";
    if (v.is_number()) return v.dump();
    if (v.is_array()) {
        std::vector<std::string> items;
        for (const auto& e : v) items.push_back(spokenValue(e));
        return joined(items, ", ");
    }
    if (v.is_object()) return oneLine(v.dump());
    return {};
}

// Every argument, "key value", in the order the service gave them.
std::string spokenArgs(const json& args) {
    if (!args.is_object()) return {};
    std::vector<std::string> parts;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (it->is_null()) continue;
        parts.push_back(it.key() + " " + spokenValue(*it));
    }
    return joined(parts, ", ");
}

std::string stringOrList(const json& args, std::initializer_list<const char*> keys) {
    std::vector<std::string> found;
    if (!args.is_object()) return {};
    for (const char* key : keys) {
        auto it = args.find(key);
        if (it == args.end()) continue;
        if (it->is_string() && !it->get_ref<const std::string&>().empty()) found.push_back(oneLine(it->get<std::string>()));
        if (it->is_array())
            for (const auto& e : *it)
                if (e.is_string()) found.push_back(oneLine(e.get<std::string>()));
    }
    return joined(found, ", ");
}

bool isSendTool(std::string_view tool) {
    for (std::string_view t : {"gmail.send", "gmail.reply", "gmail.draft", "outlook.send", "slack.send", "mail.send"})
        if (tool == t) return true;
    return false;
}

// "the last 90 minutes", "the last 3 days": a window in the largest unit it
// fills.
std::string windowInWords(std::int64_t minutes) {
    auto count = [](std::int64_t n, const char* unit) {
        return n == 1 ? std::string("the last ") + unit : "the last " + std::to_string(n) + " " + unit + "s";
    };
    if (minutes >= 60 * 24 * 365 * 2) return "everything in the journal";
    if (minutes >= 60 * 24 * 2) return count(minutes / (60 * 24), "day");
    if (minutes >= 60 && minutes % 60 == 0) return count(minutes / 60, "hour");
    return count(minutes, "minute");
}

// The host of a web address ("attacker.example" of
// "https://user@attacker.example:8080/c?d=1"); empty when it has none.
std::string addressHost(std::string_view url) {
    std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#\\"));
    if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
    return lowerAscii(rest);
}

// Whether an address carries anything past its host: a path, a query or a
// fragment is where read data would ride out.
bool addressCarriesData(std::string_view url) {
    std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    std::size_t cut = rest.find_first_of("/?#\\");
    if (cut == std::string_view::npos) return false;
    std::string_view tail = rest.substr(cut);
    return !(tail == "/");
}

// Tools that bring the user's private data into the task: the clipboard,
// the screen's text, file names and contents, mail, documents and calendars.
bool readsPrivateData(std::string_view tool) {
    for (std::string_view t : {"clip.read", "ui.read", "ui.ocr", "ui.elements", "file.search", "gmail.list",
                               "gmail.read", "outlook.list", "outlook.read", "notion.read", "notion.search",
                               "drive.list", "onedrive.search", "dropbox.search", "calendar.agenda", "outlook.agenda"})
        if (tool == t) return true;
    return false;
}

// Key combinations that open a place where typed text runs as a command:
// the Run box, the power-user menu, Task Manager, Start's search. The keys
// are read as the tool reads them, so no spelling it presses slips past.
bool opensCommandSurface(const Action& step) {
    return step.tool == "ui.hotkey" && chordMayOpenCommandSurface(readSpelledChord(argString(step.args, "keys", "")));
}

// The program's own question, made from what the step will do: a yes is
// only a guard when the user heard the action and its target, whatever
// wording the service chose.
std::string askReason(const ToolSpec* spec, const Action& step);

std::string confirmPromptUnguarded(const Action& step) {
    const std::string& tool = step.tool;
    const json& args = step.args;
    auto arg = [&](const char* key) { return oneLine(argString(args, key, "")); };
    if (tool == "file.delete") {
        auto paths = deletePaths(args);
        if (paths.empty()) return "move that to the Recycle Bin?";
        // Inside the user's own folders a path is named by its folder; any
        // other reads whole, so the user hears exactly what goes.
        for (auto& path : paths) path = oneLine(pathInWords(path));
        return "move " + std::to_string(paths.size()) + (paths.size() == 1 ? " item" : " items") +
               " to the Recycle Bin: " + joined(paths, ", ") + "?";
    }
    if (tool == "win.emptyRecycleBin") return "empty the Recycle Bin? Anything in it will be gone for good.";
    if (tool == "win.install") {
        std::string name = arg("name");
        return name.empty() ? "install that program?" : "install " + name + "?";
    }
    if (tool == "win.uninstall") {
        std::string name = argString(args, "name", argString(args, "app", ""));
        return name.empty() ? "uninstall that program?" : "uninstall " + oneLine(name) + "?";
    }
    if (tool == "dev.run") {
        std::string command = arg("command");
        if (command.empty()) return "want me to run that command?";
        // A command not read for certain is asked whole, and the user hears
        // that a yes is given without knowing what it changes.
        if (findShellDelete(argString(args, "command", "")).uncertain)
            return "I can't tell what the command \"" + command + "\" would change - want me to run it anyway?";
        return "want me to run the command \"" + command + "\"?";
    }
    if (isSendTool(tool)) {
        const std::string to = stringOrList(args, {"to", "cc", "bcc", "recipient", "recipients", "email", "channel"});
        const std::string subject = stringOrList(args, {"subject", "title"});
        std::string q = tool == "gmail.draft" ? "want me to save a draft" : "want me to send it";
        if (!to.empty()) q += " to " + to;
        if (!subject.empty()) q += ", subject \"" + subject + "\"";
        if (to.empty()) {
            std::string rest = spokenArgs(args);
            if (!rest.empty()) q += " (" + rest + ")";
        }
        return q + "?";
    }
    if (tool == "journal.undo") {
        const std::int64_t minutes = journalUndoMinutes(args);
        const std::size_t changes = journalChangesWithin(minutes);
        return "want me to undo " + std::to_string(changes) + (changes == 1 ? " change" : " changes") + " from " +
               windowInWords(minutes) + "?";
    }
    if (tool == "app.close") {
        std::string name = arg("name");
        if (!name.empty()) return "want me to close " + name + "?";
    }
    if (tool == "win.killProcess") {
        std::string name = arg("name");
        if (!name.empty()) return "want me to end " + name + "?";
    }
    if (tool == "ui.type" || tool == "ui.hotkey") {
        // Where it goes first, when the tool says it matters there.
        std::string where = oneLine(askReason(ToolRegistry::find(tool), step));
        if (!where.empty()) where += ": ";
        if (tool == "ui.type") {
            if (!where.empty() && findTypedDelete(argString(args, "text", "")).uncertain)
                return where + "I can't tell what \"" + arg("text") + "\" would change - want me to type it anyway?";
            return where + "want me to type \"" + arg("text") + "\"?";
        }
        std::string keys = arg("keys");
        if (!keys.empty()) return where + "want me to press " + keys + "?";
    }
    if (tool == "web.open") {
        std::string host = addressHost(arg("url"));
        if (!host.empty()) return "want me to open this address on " + host + ": " + arg("url") + "?";
    }
    if (tool == "sys.setting") {
        std::string page = arg("page");
        return "that changes a system setting" + (page.empty() ? std::string() : " (the " + page + " page of Settings)") +
               " - go ahead?";
    }
    // Any other step: the tool's own words for it.
    if (const ToolSpec* spec = ToolRegistry::find(tool); spec && spec->question) {
        std::string question = oneLine(spec->question(args));
        if (!question.empty()) return question;
    }
    // A tool with no words of its own: what it is given, never its name or
    // its argument keys, which mean nothing to the user.
    std::vector<std::string> values;
    if (args.is_object())
        for (const auto& value : args)
            if (!value.is_null()) values.push_back(spokenValue(value));
    if (values.empty()) return "want me to go ahead?";
    return "want me to go ahead with that (" + joined(values, ", ") + ")?";
}

// The tool's own reason to ask for this step (where it would act), empty
// when it has none or cannot tell; a throwing hook counts as a reason.
std::string askReason(const ToolSpec* spec, const Action& step) {
    if (!spec || !spec->askWhy) return {};
    try {
        return spec->askWhy(step.args);
    } catch (...) {
        logCaught("executor", "a tool's ask check threw; the step is asked");
        return "I couldn't tell where this would go";
    }
}

struct Run {
    const AgentRunContext& ctx;
    AgentRunOutcome& out;
    std::string lastSaid;
    // Set once a step of this task has read the user's private data: from
    // then on, whatever sends something out is asked first.
    bool readPrivate = false;

    bool sendsOut(const Action& step, const ToolSpec* spec) const {
        if (step.tool == "web.open") {
            for (const char* key : {"url", "link", "href", "address", "target"})
                if (addressCarriesData(argString(step.args, key, ""))) return true;
            return false;
        }
        return step.tool == "web.search" || isSendTool(step.tool) || (spec && spec->connector);
    }

    bool mustAsk(const Action& step, const ToolSpec* spec) const {
        // A step its tool refuses for its arguments is not asked: a yes to it
        // would be a yes to nothing. It runs only to be refused.
        if (spec && !argumentRefusal(*spec, step.args).empty()) return false;
        return needsConfirmation(ctx.guardrails, step, spec) || (readPrivate && sendsOut(step, spec)) ||
               opensCommandSurface(step) || !askReason(spec, step).empty() || commandUnreadable(step);
    }

    // A command that can't be read for certain may delete anything: it is
    // asked about whole even when commands may run unasked, and refused
    // unasked when deleting is off (executeAction counts it as a delete).
    bool commandUnreadable(const Action& step) const {
        return step.tool == "dev.run" && ctx.guardrails.allow_file_deletion &&
               findShellDelete(argString(step.args, "command", "")).uncertain;
    }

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

    // The question a call left for the user, asked as a step's own is: on a
    // yes its follow-up's result stands for the step's; otherwise the call's
    // own does, which tells what was left undone. cancelled: the reply was
    // to stop.
    ToolResult answerFollowUp(ToolResult result, bool& cancelled) {
        if (result.askAfter.empty() || !result.ifYes || !ctx.ask) return result;
        if (result.askAfter.size() > kSpokenQuestionBytes) return result;
        std::string reply;
        try {
            reply = makeValidUtf8(ctx.ask(result.askAfter, kConfirmTimeoutMs));
        } catch (...) {
            logCaught("executor", "asking the user threw; the step's result stands");
            return result;
        }
        if (isCancelReply(reply)) {
            cancelled = true;
            return result;
        }
        if (!isAffirmativeReply(reply)) return result;
        try {
            ToolResult after = result.ifYes();
            after.detail = makeValidUtf8(after.detail);
            after.say = makeValidUtf8(after.say);
            // One question after a call: a follow-up asks nothing more.
            after.askAfter.clear();
            after.ifYes = nullptr;
            return after;
        } catch (...) {
            logCaught("executor", "a step's follow-up threw; it answered as failed");
            return failedResult("the step failed");
        }
    }

    // Runs one turn's steps; false when the run must end now.
    bool runSteps(const AgentPlan& plan, json& observations, bool& screenChanged) {
        if (plan.plan.size() > kMaxStepsPerReply) {
            // A reply this long is not a task the user asked for; none of it runs.
            speak(std::string(kTooManyStepsSay));
            out.detail = "too_many_steps";
            return false;
        }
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

            // The lines kept for the history never carry what ui.type typed
            // (a password, a card number): its step keeps no line at all.
            const Action kept = withoutTypedText(step);
            if (!mustAsk(step, spec)) {
                if (!kept.say.empty()) out.said.push_back(makeValidUtf8(kept.say));
            } else if (confirmPrompt(step).size() > kSpokenQuestionBytes) {
                // Asked in part, a yes would run what nobody heard.
                speak(step.tool == "dev.run" ? "that command is too long to read out in full, so I won't run it."
                                             : "that's too long to read out in full, so I won't do it.");
                observations.push_back(observation(toolName, false, "too_long_to_confirm"));
                continue;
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
            bool cancelled = false;
            if (errorCode.empty()) result = answerFollowUp(std::move(result), cancelled);
            if (errorCode.empty() && ctx.onToolResult) ctx.onToolResult(step, result);
            if (errorCode.empty() && readsPrivateData(step.tool)) readPrivate = true;
            ++out.stepsRun;
            if (!result.ok) out.detail = result.detail;
            if (result.screenChanged) screenChanged = true;
            if (!result.say.empty()) {
                speak(result.say);
                if (step.tool != "ui.type") out.said.push_back(result.say);
            }
            observations.push_back(observation(toolName, result.ok, result.detail));
            if (cancelled) {
                speak("okay, stopping.");
                out.stopped = true;
                return false;
            }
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
        // Text typed where it runs as a command (the tool's own reason to ask
        // says so) is read as either shell will read it, as a command given
        // to dev.run is.
        const bool typedAsCommand = step.tool == "ui.type" && !askReason(spec, step).empty();
        const ShellDelete shell = step.tool == "dev.run" ? findShellDelete(argString(step.args, "command", ""))
                                  : typedAsCommand     ? findTypedDelete(argString(step.args, "text", ""))
                                                       : ShellDelete{};
        const bool deletes = step.tool == "file.delete" || step.tool == "win.emptyRecycleBin" ||
                             step.tool == "win.tempClear" || shell.deletes || shell.uncertain;
        if (deletes && !g.allow_file_deletion) {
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
