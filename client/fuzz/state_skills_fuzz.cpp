// libFuzzer target: a skill file in the skills folder. Any bytes register
// either nothing or one skill whose risk is at least that of every tool it
// calls; running it calls only registered tools, each with an object of
// arguments, and a skill calling itself stops at the nesting limit.
#include <algorithm>

#include "agent/skills.h"
#include "agent/tools.h"
#include "base/json_read.h"
#include "base/text.h"
#include "state_fuzz.h"

namespace {

int echoCalls = 0;

void registerFixedTools() {
    auto& tools = tamsel::ToolRegistry::instance();
    tools.clear();
    for (auto [name, risk] : {std::pair{"fuzz.look", 0}, std::pair{"fuzz.change", 1}})
        tamsel::ToolRegistry::add({name, risk, false, "", [](const nlohmann::json& args) {
                                       fuzz::check(args.is_object());
                                       ++echoCalls;
                                       tamsel::ToolResult r;
                                       r.ok = !args.contains("fail");
                                       r.detail = "done";
                                       return r;
                                   }});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::putStateFile("skills/fuzz.json", data, size);
    registerFixedTools();
    ToolRegistry::registerSkillTools();
    auto& tools = ToolRegistry::instance();
    fuzz::check(tools.size() <= 3);
    if (!fuzz::storeTakes(data, size))
        for (auto& entry : tools) fuzz::check(!entry.first.starts_with("skill."));
    for (auto& [name, spec] : tools) {
        if (!name.starts_with("skill.")) continue;
        // Registered, so within the depth any reader takes.
        nlohmann::json file = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
        fuzz::check(file.is_object());
        for (const auto& step : file["steps"]) {
            const ToolSpec* tool = ToolRegistry::find(step["tool"].get<std::string>());
            fuzz::check(spec.risk >= (tool && tool->name != name ? tool->risk : 2));
        }
        echoCalls = 0;
        ToolResult r = spec.run({{"path", "C:\\x"}, {"fail", "$in"}});
        fuzz::check(!r.detail.empty() && echoCalls <= static_cast<int>(file["steps"].size()) * 64);
        ToolResult bare = spec.run(nlohmann::json::array());
        fuzz::check(!bare.detail.empty());
        break;
    }
    return 0;
}
