#pragma once
// The assistant's tools: what a tool is, what a call returns, the one
// process-wide table of them, and the program's own hooks that some tools call.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamsel {

// The result of one tool call. `detail` is the result text on success and the
// error text on failure (it goes back to the service); `say` is spoken to the
// user when not empty; `screenChanged` asks for a fresh screenshot.
struct ToolResult {
    bool ok = false;
    std::string detail;
    std::string say;
    bool screenChanged = false;
    // A question the call leaves for the user ("X didn't close. End it
    // anyway?"), and what a yes does. The plan executor asks it right after
    // the call, as it asks before a risky step, and on a yes the result of
    // ifYes stands for the step's. Without a yes, or where nobody can be
    // asked, this result stands: it says what was left undone.
    std::string askAfter = {};
    std::function<ToolResult()> ifYes = {};
};

// A failed call: its detail for the service, and a line to say when there is one.
ToolResult failedResult(std::string detail, std::string say = {});

// An argument that takes one of a fixed set of words (a service's "start",
// "stop" or "restart"): every word its tool knows, synonyms too, lower case.
struct ArgChoice {
    std::string key;
    std::vector<std::string> words;
};

// One registered tool. risk: 0 safe, 1 sensitive, 2 destructive.
// A connector tool is carried out by the service on a linked account.
struct ToolSpec {
    std::string name;
    std::int32_t risk = 0;
    bool connector = false;
    std::string connectorId;
    std::function<ToolResult(const nlohmann::json& args)> run;
    // Set by a tool whose risk depends on where it acts: a non-empty answer
    // (the reason, in words) makes the step asked whatever its risk.
    std::function<std::string(const nlohmann::json& args)> askWhy = {};
    // The question put to the user before a step of this tool that must be
    // asked, in the words a person would use ("want me to make a new folder
    // called Invoices on your Desktop?"), made from the arguments the tool
    // reads, never from the service's wording. Steps the executor guards by
    // name (deleting, running a command, sending) keep the executor's own.
    std::function<std::string(const nlohmann::json& args)> question = {};
    // Set by a tool with arguments of a fixed set of values: its refusal, in
    // the user's words, of a value it does not know ("I can start, stop or
    // restart a service"), read by the same reading its handler and its
    // question use; empty when it knows them all. Such a step is refused
    // before it is asked about and before the handler runs: a value is never
    // taken for another.
    std::function<std::string(const nlohmann::json& args)> refuses = {};
    // Those arguments and the words each takes.
    std::vector<ArgChoice> choices = {};
};

// Tool families register here once, while the assistant is armed; afterwards
// the table is only read, from any thread, without a lock.
namespace ToolRegistry {

// The table, ordered by byte-wise comparison of the names.
std::map<std::string, ToolSpec, std::less<>>& instance();
// Stores spec under spec.name, replacing every field of an existing entry.
void add(ToolSpec spec);
// Exact, case-sensitive lookup; the pointer stays valid for the process's life.
const ToolSpec* find(std::string_view name);
// [{"name", "risk": "safe"|"sensitive"|"destructive", "connector"?}] in name
// order; "connector" (the connector id) only for connector tools.
nlohmann::json listJson();

// tamsel.optimize, tamsel.cleanup, tamsel.startupTrim, tamsel.preset,
// tamsel.quickScan, tamsel.diagnose.
void registerTamselTools();

}  // namespace ToolRegistry

// Calls spec.run with args and never lets anything escape: an exception from
// the handler becomes a failed result with a short detail, and the texts of
// the result are made valid UTF-8 (console output and file names are not).
// A tool without a handler fails too. Every caller that runs a tool uses this.
// A call the tool refuses for its arguments (spec.refuses) fails with the
// refusal as its detail and its spoken line, and the handler is not called.
ToolResult runTool(const ToolSpec& spec, const nlohmann::json& args);

// spec.refuses's answer for args; empty for a tool without one. A throwing
// reading counts as a refusal.
std::string argumentRefusal(const ToolSpec& spec, const nlohmann::json& args);

// The word an argument of a fixed set of values holds, as every such tool
// reads it: lower case, def when the key is missing, null or empty text; true and false read as
// "true" and "false", a whole number as its digits, anything else as "",
// which no set holds.
std::string argWord(const nlohmann::json& args, const char* key, std::string_view def);

// The string value of key in a tool's arguments; def when args is not an
// object, the key is missing or its value is not a string.
std::string argString(const nlohmann::json& args, const char* key, const std::string& def = {});
// The same for a boolean value.
bool argBool(const nlohmann::json& args, const char* key, bool def);

// The program's own implementations behind the maintenance and application
// tools, supplied once at start-up by the application shell. Each returns the
// text the tool reports; an empty text means the operation failed. Any slot
// may be empty.
struct AppToolHooks {
    std::function<std::string()> quickScan;
    std::function<std::string()> cleanup;
    std::function<std::string(bool aggressive)> optimize;
    std::function<std::string()> startupTrim;
    std::function<std::string(const std::string& name)> preset;
    std::function<std::string()> diagnose;
    // Runs one page-bridge command synchronously and returns its reply text.
    std::function<std::string(const std::string& name, const std::vector<std::string>& args)> call;
};

// Replaces all seven slots at once (an empty callable empties its slot).
void setAppToolHooks(AppToolHooks hooks);
// A copy of the current slots, taken under the lock, so a caller can call a
// hook without holding it.
AppToolHooks appToolHooks();

}  // namespace tamsel
