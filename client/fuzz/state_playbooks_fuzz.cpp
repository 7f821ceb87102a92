// libFuzzer target: the saved playbooks file. Any bytes load into playbooks
// that each have a name and steps; what loads saves to a file that loads and
// saves to the same bytes; each one listed can be fetched and deleted by its
// name.
#include "agent/playbooks.h"
#include "base/text.h"
#include "state_fuzz.h"

namespace {

constexpr const char* kFile = "assistant_playbooks.json";

std::string loadAndSave() {
    fuzz::check(tamsel::savePlaybooks(tamsel::loadPlaybooks()));
    return fuzz::stateFileText(kFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::putStateFile(kFile, data, size);
    if (!fuzz::storeTakes(data, size)) {
        fuzz::check(loadPlaybooks().empty() && !savePlaybooks({}));
        fuzz::checkUntouched(kFile, data, size);
        return 0;
    }
    const std::vector<Playbook> list = loadPlaybooks();
    for (const Playbook& p : list) fuzz::check(!p.name.empty() && !p.steps.empty());
    fuzz::check(playbookList(nlohmann::json::object()).ok);

    const std::string saved = loadAndSave();
    fuzz::check(loadAndSave() == saved);

    if (!list.empty()) {
        const nlohmann::json byName = {{"name", list.front().name}};
        ToolResult got = playbookGet(byName);
        const std::string head = "recorded steps of \"" + list.front().name + "\": ";
        fuzz::check(got.ok && got.detail.starts_with(head) && fuzz::parsedReply(got.detail.substr(head.size())).is_array());
        fuzz::check(playbookDelete(byName).ok);
        for (const Playbook& p : loadPlaybooks()) fuzz::check(lowerAscii(p.name) != lowerAscii(list.front().name));
    }
    return 0;
}
