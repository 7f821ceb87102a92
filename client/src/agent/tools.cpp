/*
 * Keeps the process-wide tool table and the hook slots, registers the six maintenance tools, and
 * wraps every tool call. Each maintenance handler first takes a copy of the hooks under the lock,
 * then calls its hook through hookResult, which turns the returned text into a ToolResult. runTool
 * asks argumentRefusal first, then runs the handler inside try/catch, then makes the result's
 * texts valid UTF-8. The mutex guards only the hook slots; the table is filled by add while the
 * assistant is armed and read afterwards without a lock.
 */
#include "agent/tools.h"

#include <exception>
#include <mutex>

#include "base/log.h"
#include "base/text.h"

namespace tamsel {
namespace {

// The mutex protects only hooks; callers never keep a reference to hooks, they copy it out under
// the lock.
struct HookSlots {
    std::mutex mutex;
    AppToolHooks hooks;
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
HookSlots& hookSlots() {
    static HookSlots slots;
    return slots;
}

// Any value other than 1 or 2 reads as "safe"; for example, a risk of 3 or -1 is listed as "safe".
const char* riskWord(std::int32_t risk) {
    if (risk == 2) return "destructive";
    if (risk == 1) return "sensitive";
    return "safe";
}

// Long enough to tell what went wrong, short enough to speak or log.
constexpr std::size_t kExceptionDetailBytes = 160;

// The common shape of the six maintenance tools: the hook's text is the
// result, an empty text a failure, and a missing hook a failure of its own.
template <typename Call>
ToolResult hookResult(bool wired, const char* missingText, const char* failureText, Call call) {
    if (!wired) return failedResult(missingText);
    ToolResult r;
    std::string text = call();
    // say is the hook's text even on failure, so a failed hook leaves say empty; on success detail
    // and say carry the same text.
    r.ok = !text.empty();
    r.detail = r.ok ? text : std::string(failureText);
    r.say = text;
    return r;
}

}  // namespace

namespace ToolRegistry {

// std::less<> is transparent, so find can look up a std::string_view without building a
// std::string.
std::map<std::string, ToolSpec, std::less<>>& instance() {
    static std::map<std::string, ToolSpec, std::less<>> tools;
    return tools;
}

void add(ToolSpec spec) {
    // The name is copied out before spec is moved, so it is never read from a moved-from spec.
    std::string name = spec.name;
    instance().insert_or_assign(std::move(name), std::move(spec));
}

const ToolSpec* find(std::string_view name) {
    auto& tools = instance();
    auto it = tools.find(name);
    // std::map nodes do not move on later inserts; insert_or_assign on the same name overwrites
    // the fields in place, so an old pointer then sees the new entry.
    return it == tools.end() ? nullptr : &it->second;
}

nlohmann::json listJson() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, spec] : instance()) {
        nlohmann::json entry = {{"name", name}, {"risk", riskWord(spec.risk)}};
        if (spec.connector) entry["connector"] = spec.connectorId;
        list.push_back(std::move(entry));
    }
    return list;
}

void registerTamselTools() {
    // said makes a question that ignores the arguments; it keeps only the pointer, which is safe
    // because every caller passes a string literal with static storage.
    const auto said = [](const char* line) { return [line](const nlohmann::json&) { return std::string(line); }; };
    add({"tamsel.optimize", 1, false, "", [](const nlohmann::json& args) {
             bool aggressive = argBool(args, "aggressive", false);
             // The copy lets the hook run without holding the mutex; the [&] lambda is called
             // inside hookResult, before hooks goes out of scope.
             auto hooks = appToolHooks();
             return hookResult(bool(hooks.optimize), "the optimizer isn't wired up", "optimize failed",
                               [&] { return hooks.optimize(aggressive); });
         },
         {}, [](const nlohmann::json& args) {
             return std::string(argBool(args, "aggressive", false) ? "want me to optimize your PC as far as it goes?"
                                                                   : "want me to optimize your PC?");
         }});
    add({"tamsel.cleanup", 1, false, "", [](const nlohmann::json&) {
             auto hooks = appToolHooks();
             return hookResult(bool(hooks.cleanup), "cleanup isn't wired up", "cleanup failed",
                               [&] { return hooks.cleanup(); });
         },
         {}, said("want me to clean up your junk files?")});
    add({"tamsel.startupTrim", 1, false, "", [](const nlohmann::json&) {
             auto hooks = appToolHooks();
             return hookResult(bool(hooks.startupTrim), "startup tools aren't wired up", "failed",
                               [&] { return hooks.startupTrim(); });
         },
         {}, said("want me to turn off the startup programs you don't need?")});
    add({"tamsel.preset", 1, false, "", [](const nlohmann::json& args) {
             // The preset name is passed on exactly as given, without lower-casing; "balanced" is
             // used when the key is missing or is not a string.
             std::string name = argString(args, "preset", "balanced");
             auto hooks = appToolHooks();
             return hookResult(bool(hooks.preset), "presets aren't wired up", "failed",
                               [&] { return hooks.preset(name); });
         },
         {}, [](const nlohmann::json& args) {
             return "want me to apply the " + argString(args, "preset", "balanced") + " preset?";
         }});
    add({"tamsel.quickScan", 0, false, "", [](const nlohmann::json&) {
             auto hooks = appToolHooks();
             return hookResult(bool(hooks.quickScan), "scan isn't wired up", "scan failed",
                               [&] { return hooks.quickScan(); });
         },
         {}, said("want me to run a quick scan of your PC?")});
    add({"tamsel.diagnose", 0, false, "", [](const nlohmann::json&) {
             auto hooks = appToolHooks();
             return hookResult(bool(hooks.diagnose), "the diagnostic isn't wired up", "diagnostic failed",
                               [&] { return hooks.diagnose(); });
         },
         {}, said("want me to run a checkup of your PC?")});
}

}  // namespace ToolRegistry

std::string argumentRefusal(const ToolSpec& spec, const nlohmann::json& args) {
    // No refuses function means every argument is accepted, so the empty answer lets runTool go on
    // to the handler.
    if (!spec.refuses) return {};
    try {
        return makeValidUtf8(spec.refuses(args));
    } catch (...) {
        logCaught("tools", "tool " + spec.name + " couldn't read its arguments; the call is refused");
        return "I couldn't read what that step asks for";
    }
}

// Examples: {"action":"Start"} gives "start", {"n":5} gives "5", an empty string gives def
// lower-cased, and 2.5 or an array gives "".
std::string argWord(const nlohmann::json& args, const char* key, std::string_view def) {
    if (!args.is_object()) return lowerAscii(def);
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return lowerAscii(def);
    if (it->is_string()) return it->get_ref<const std::string&>().empty() ? lowerAscii(def) : lowerAscii(it->get<std::string>());
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    // Unsigned is tested first because nlohmann also reports unsigned values as integers; this
    // keeps values above INT64_MAX from being read as int64.
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return {};
}

ToolResult runTool(const ToolSpec& spec, const nlohmann::json& args) {
    ToolResult r;
    if (!spec.run) return failedResult("the tool has no handler");
    // The refusal becomes both the detail sent to the service and the line spoken to the user.
    if (std::string refused = argumentRefusal(spec, args); !refused.empty()) return failedResult(refused, refused);
    try {
        r = spec.run(args);
    } catch (const std::exception& e) {
        logCaught("tools", "tool " + spec.name + " threw; it answered as failed");
        // The exception text is made valid UTF-8 first and then cut to kExceptionDetailBytes.
        return failedResult("the tool failed: " + cutUtf8(makeValidUtf8(e.what()), kExceptionDetailBytes));
    } catch (...) {
        logCaught("tools", "tool " + spec.name + " threw; it answered as failed");
        return failedResult("the tool failed");
    }
    r.detail = makeValidUtf8(r.detail);
    r.say = makeValidUtf8(r.say);
    r.askAfter = makeValidUtf8(r.askAfter);
    return r;
}

// ok keeps its default of false, so every result built here is a failure.
ToolResult failedResult(std::string detail, std::string say) {
    ToolResult r;
    r.detail = std::move(detail);
    r.say = std::move(say);
    return r;
}

std::string argString(const nlohmann::json& args, const char* key, const std::string& def) {
    return jsonString(args, key, def);
}

bool argBool(const nlohmann::json& args, const char* key, bool def) { return jsonBool(args, key, def); }

void setAppToolHooks(AppToolHooks hooks) {
    auto& slots = hookSlots();
    std::lock_guard lock(slots.mutex);
    // All seven slots are replaced together; a slot left empty in hooks becomes empty here.
    slots.hooks = std::move(hooks);
}

AppToolHooks appToolHooks() {
    auto& slots = hookSlots();
    std::lock_guard lock(slots.mutex);
    return slots.hooks;
}

}  // namespace tamsel
