// Packages, services and processes: win.install, win.uninstall, win.service
// and win.killProcess.
#include "tools/windows_tool_rules.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/case_fold.h"
#include "base/text.h"
#include "tools/arg_words.h"

namespace tamsel::windows_tool_rules {
namespace {

// Each row holds a user keyword, a service name for sc.exe, and a description. serviceArg returns
// the first keyword found, so the order decides ties.
constexpr std::array<ServiceRow, 8> kServices = {{
    {"print spooler", "Spooler", "the print spooler"},
    {"windows search", "WSearch", "windows search indexing"},
    {"superfetch", "SysMain", "SysMain (superfetch)"},
    {"xbox", "XblGameSave", "the xbox save service"},
    {"fax", "Fax", "the fax service"},
    {"remote registry", "RemoteRegistry", "remote registry"},
    {"bluetooth", "bthserv", "the bluetooth service"},
    {"windows update", "wuauserv", "windows update"},
}};

constexpr std::array<const char*, 13> kProtectedProcesses = {
    "csrss.exe", "wininit.exe",     "winlogon.exe", "services.exe", "lsass.exe",  "smss.exe",          "svchost.exe",
    "system",    "registry",        "fontdrvhost.exe", "dwm.exe",   "tamsel.exe", "tamselassistant.exe"};

constexpr WordMeaning<ServiceAction> kServiceActionWords[] = {
    {"start", ServiceAction::start}, {"stop", ServiceAction::stop}, {"restart", ServiceAction::restart}};

}  // namespace

std::optional<ServiceAction> serviceActionArg(const json& args) {
    // "stop" is passed as the default word for a missing action.
    return argMeaning(args, "action", "stop", kServiceActionWords);
}
ArgChoice serviceActionChoice() { return argChoice("action", kServiceActionWords); }

const ServiceRow* serviceArg(const json& args) {
    // The match is a case-sensitive substring search against lowercase keywords. For example,
    // "restart windows update please" finds the windows update row. An empty name matches nothing
    // and gives nullptr.
    const std::string name = argWord(args, "name", "");
    for (const auto& s : kServices)
        if (name.find(s.keyword) != std::string::npos) return &s;
    return nullptr;
}

std::vector<std::string> serviceKeywords() {
    std::vector<std::string> words;
    for (const auto& s : kServices) words.emplace_back(s.keyword);
    return words;
}

std::string serviceNameRefusal() {
    std::string list;
    for (std::size_t i = 0; i < kServices.size(); ++i)
        list += std::string(i == 0 ? "" : i + 1 == kServices.size() ? " or " : ", ") + kServices[i].keyword;
    return "that service isn't one I can touch - I can only start or stop the " + list + " services";
}

ToolResult install(Call& call, const std::string& name) {
    // The emptiness check comes before isUsableName, so an empty name gets its own message.
    if (name.empty()) return failedResult("no package name");
    if (!isUsableName(name)) return failedResult(kNotAName);
    // -e with --name asks winget for an exact name match. The silent and agreement flags keep
    // winget from stopping to prompt.
    ProgramResult r = call.run({"winget",
                                {"install", "--accept-package-agreements", "--accept-source-agreements", "--silent",
                                 "-e", "--name", name},
                                600000});
    if (!r.started) return failedResult("couldn't start winget");
    if (r.exitCode == 0) return okResult("installed " + name, name + " is installed");
    // Install spots "not found" by the exit code or by winget's printed text. Uninstall below
    // checks the code only.
    if (r.exitCode == kWingetNotFound || programOutputText(r.output).find("No package found") != std::string::npos)
        return failedResult("winget couldn't find anything called " + name);
    return failedResult("the install didn't complete");
}

ToolResult uninstall(Call& call, const std::string& name) {
    if (name.empty()) return failedResult("no app name");
    if (!isUsableName(name)) return failedResult(kNotAName);
    ProgramResult r = call.run({"winget", {"uninstall", "--silent", "-e", "--name", name}, 600000});
    if (!r.started) return failedResult("couldn't start winget");
    if (r.exitCode == 0) return okResult("uninstalled " + name, name + " is gone");
    if (r.exitCode == kWingetNotFound) return failedResult("winget couldn't find anything called " + name);
    return failedResult("couldn't uninstall " + name);
}

ToolResult service(Call& call, const ServiceRow& row, ServiceAction action) {
    if (!call.elevated()) return failedResult("changing " + std::string(row.description) + " needs admin rights");
    // Any action other than start or restart is treated as stop.
    const std::string verb = action == ServiceAction::start ? "start" : action == ServiceAction::restart ? "restart" : "stop";
    // sc's answers that the service already is where it was asked to go.
    auto sc = [&](const char* scVerb, std::uint32_t alreadyThere) -> std::optional<std::string> {
        ProgramResult r = call.run({"sc.exe", {scVerb, row.service}, 30000});
        if (!r.started) return std::string("couldn't start sc");
        if (r.exitCode != 0 && r.exitCode != alreadyThere)
            return "couldn't " + std::string(scVerb) + " " + row.description;
        return std::nullopt;
    };
    std::optional<std::string> failure;
    // A restart is a stop, a pause of 1200 when a sleep port exists, then a start. The start is
    // skipped once the stop fails.
    if (verb == "restart") {
        failure = sc("stop", kScServiceNotActive);
        if (!failure) {
            if (call.ports.system.sleep) call.ports.system.sleep(1200);
            failure = sc("start", kScAlreadyRunning);
        }
    } else {
        // verb.c_str() stays valid because verb outlives this call.
        failure = sc(verb.c_str(), verb == "start" ? kScAlreadyRunning : kScServiceNotActive);
    }
    if (failure) return failedResult(*failure);
    std::string text = (verb == "start" ? "started " : verb == "restart" ? "restarted " : "stopped ") +
                       std::string(row.description);
    return okResult(text, text);
}

ToolResult killProcess(Call& call, const std::string& name) {
    if (name.empty()) return failedResult("no process name");
    // The name is reduced with processStem before checking. A name that reduces to nothing gets
    // the same "no process name" answer.
    const std::string target = processStem(name);
    if (target.empty()) return failedResult("no process name");
    if (!isUsableName(target)) return failedResult(kNotAName);
    const ProcessPort& processes = call.ports.processes;
    std::optional<std::vector<ProcessEntry>> list = processes.list ? processes.list(false) : std::nullopt;
    if (!list) return failedResult("couldn't list processes");
    int closed = 0, guarded = 0, matched = 0;
    std::vector<std::uint32_t> asked;
    for (const auto& p : *list) {
        // The exe name is lowercased through wide text, so letters outside ASCII fold too. The
        // result is compared by stem to the target.
        const std::string exe = wideTextToUtf8(lowerName(utf8ToWideText(p.exeName)));
        if (processStem(exe) != target) continue;
        ++matched;
        // Protected names are matched on the full lowercased name. For example, "LSASS.EXE"
        // becomes "lsass.exe", counts as guarded, and is skipped.
        if (std::find(kProtectedProcesses.begin(), kProtectedProcesses.end(), exe) != kProtectedProcesses.end()) {
            ++guarded;
            continue;
        }
        // A program the user has open is closed as its close box would, so
        // unsaved work gets its chance; only windowless processes are ended.
        if (processes.closeWindows && processes.closeWindows(p.pid)) {
            asked.push_back(p.pid);
            continue;
        }
        if (processes.terminate && processes.terminate(p.pid)) ++closed;
    }
    const std::string shown = echo(name);
    // Any asked pid decides the reply, ahead of the closed, guarded and matched counts below.
    if (!asked.empty()) {
        if (!processes.waitForExit) {
            const std::string text = "asked " + shown + " to close - it may ask you to save first";
            return okResult(text, text);
        }
        // waitForExit returns the pids from asked that are still running after kCloseWaitMs.
        const std::vector<std::uint32_t> running = processes.waitForExit(asked, kCloseWaitMs);
        if (running.empty()) return okResult("closed " + shown, "closed " + shown);
        // Hung, or waiting on a question of its own: ending it loses what it
        // holds, so only the user's yes does that.
        ToolResult left = failedResult(shown + " didn't close, so I left it running", "okay, I left " + shown + " running");
        left.askAfter = shown + " didn't close. End it anyway? Anything unsaved in it will be lost.";
        // The lambda captures copies of the port, the pids, the target and the shown name, so it
        // can run after killProcess has returned.
        left.ifYes = [processes, running, target, shown]() -> ToolResult {
            // Only a process that still runs under that name: an id freed
            // meanwhile may already be another program's.
            std::optional<std::vector<ProcessEntry>> now = processes.list ? processes.list(false) : std::nullopt;
            if (!now) return failedResult("couldn't list processes");
            int ended = 0, stuck = 0;
            for (const auto& p : *now) {
                // A process is ended only if its pid is in running and its stem still equals the
                // target.
                if (std::find(running.begin(), running.end(), p.pid) == running.end() ||
                    processStem(p.exeName) != target)
                    continue;
                if (processes.terminate && processes.terminate(p.pid))
                    ++ended;
                else
                    ++stuck;
            }
            // Any process that could not be ended makes the whole answer a failure. If none
            // matched any more, the processes exited on their own.
            if (stuck > 0) return failedResult("couldn't end " + shown + " (it may need admin)");
            if (ended > 0) return okResult("ended " + shown, "ended " + shown);
            return okResult("closed " + shown, shown + " closed by itself");
        };
        return left;
    }
    // The checks go in order: something closed, then protected, then nothing matched, then matched
    // but not ended. For example, "lsass" with no other match gives the protected message.
    if (closed > 0) return okResult("closed " + shown, "closed " + shown);
    if (guarded > 0) return failedResult(shown + " is a protected system process, so I left it running");
    if (matched == 0) return failedResult(shown + " doesn't seem to be running");
    return failedResult("couldn't close " + shown + " (it may need admin)");
}

}  // namespace tamsel::windows_tool_rules
