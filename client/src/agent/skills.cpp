#include "agent/skills.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "agent/executor.h"
#include "base/app_data.h"
#include "base/file_io.h"
#include "base/json_read.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

// How deep the skill calls on this thread are nested right now.
thread_local int skillDepth = 0;

struct DepthGuard {
    DepthGuard() { ++skillDepth; }
    ~DepthGuard() { --skillDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

bool isStringMember(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// A skill file worth registering: an object with a name and a non-empty list
// of steps, each an object naming its tool as text.
bool isValidSkill(const json& skill) {
    if (!skill.is_object() || !isStringMember(skill, "name")) return false;
    auto steps = skill.find("steps");
    if (steps == skill.end() || !steps->is_array() || steps->empty()) return false;
    return std::all_of(steps->begin(), steps->end(),
                       [](const json& s) { return s.is_object() && isStringMember(s, "tool"); });
}

// The largest risk among the steps' tools; a tool that is not registered
// counts as destructive.
std::int32_t skillRisk(const json& steps) {
    std::int32_t risk = 0;
    for (const auto& s : steps) {
        const ToolSpec* tool = ToolRegistry::find(s["tool"].get_ref<const std::string&>());
        risk = std::max(risk, tool ? tool->risk : 2);
    }
    return risk;
}

bool hasJsonExtension(const std::filesystem::path& path) {
    std::string ext = pathToUtf8(path.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".json";
}

}  // namespace

ToolResult runSkill(const json& steps, const json& input) {
    if (skillDepth >= kMaxSkillNesting) return failedResult("skills call each other too deeply - stopped");
    DepthGuard depth;
    if (!steps.is_array()) return failedResult("this skill has a malformed step");
    // The user's permissions as they stand now, once for the whole skill.
    const GuardrailSettings guardrails = loadGuardrailSettings();
    std::size_t k = 0;
    for (const auto& step : steps) {
        ++k;
        if (!step.is_object()) return failedResult("this skill has a malformed step");
        auto toolIt = step.find("tool");
        if (toolIt == step.end() || !toolIt->is_string()) return failedResult("this skill has a malformed step");
        Action action;
        action.tool = toolIt->get<std::string>();
        if (!ToolRegistry::find(action.tool))
            return failedResult("this skill refers to a tool that isn't available: " + action.tool);
        // The tools read their arguments from an object; anything else is a broken file.
        if (auto argsIt = step.find("args"); argsIt != step.end()) {
            if (!argsIt->is_object()) return failedResult("this skill has a malformed step");
            action.args = *argsIt;
        }
        if (action.args.is_object() && input.is_object())
            for (auto& [key, value] : action.args.items())
                if (value == "$in")
                    if (auto in = input.find(key); in != input.end()) value = *in;
        // Each step is checked like a plan step: the arguments came from
        // outside, and a safe-looking skill must not become a way around
        // the checker.
        std::string errorCode;
        ToolResult r = executeAction(guardrails, action, errorCode);
        if (!r.ok) return failedResult("stopped at step " + std::to_string(k) + " (" + action.tool + "): " + r.detail);
    }
    ToolResult done;
    done.ok = true;
    done.detail = "done - ran " + std::to_string(k) + " step(s)";
    return done;
}

namespace ToolRegistry {

void registerSkillTools() {
    const std::filesystem::path folder = appDataPath("skills");
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    std::size_t files = 0;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc) || !hasJsonExtension(it->path())) continue;
        if (++files > kMaxSkillFiles) break;
        std::string bytes;
        if (!readWholeFile(it->path(), bytes)) continue;
        json skill = parseJson(bytes);
        if (!isValidSkill(skill)) continue;
        json steps = skill["steps"];
        const std::int32_t risk = skillRisk(steps);
        const std::string name = skill["name"].get<std::string>();
        const std::size_t count = steps.size();
        add({"skill." + name, risk, false, "",
             [steps = std::move(steps)](const json& args) { return runSkill(steps, args); }, {},
             [name, count](const json& args) {
                 // What the call hands the steps is heard too: it can stand
                 // in for any argument of theirs.
                 std::string given;
                 if (args.is_object())
                     for (const auto& value : args) {
                         if (value.is_null()) continue;
                         given += (given.empty() ? ", with " : ", ") +
                                  (value.is_string() ? value.get<std::string>() : value.dump());
                     }
                 return "want me to run your skill \"" + name + "\" (" + std::to_string(count) +
                        (count == 1 ? " step)" : " steps)") + given + "?";
             }});
    }
}

}  // namespace ToolRegistry

}  // namespace tamsel
