// libFuzzer target: the assistant screen's conversation history file. Any
// bytes give the page a JSON list; what loads saves and loads back the same;
// deleting by the first entry's time and clearing leave files that load.
#include "assistant/history.h"
#include "base/text.h"
#include "state_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::putStateFile("assistant_history.json", data, size);
    if (!fuzz::storeTakes(data, size)) {
        fuzz::check(!appendAssistantHistory(1, 0, "t", {}) && !aiHistoryClear() && aiHistory() == "[]");
        fuzz::checkUntouched("assistant_history.json", data, size);
        return 0;
    }
    nlohmann::json page = fuzz::parsedReply(aiHistory());
    fuzz::check(page.is_array());
    nlohmann::json loaded = loadAssistantHistory();
    fuzz::check(loaded.is_array() && saveAssistantHistory(loaded));
    fuzz::check(loadAssistantHistory() == loaded);

    fuzz::check(appendAssistantHistory(1700000000, 12, "title \xff", {"line"}));
    fuzz::check(loadAssistantHistory().is_array());
    if (!page.empty() && page[0].is_object()) {
        std::int64_t ts = jsonInt(page[0], "ts", 0);
        fuzz::check(aiHistoryDelete(ts));
        fuzz::check(fuzz::parsedReply(aiHistory()).is_array());
    }
    fuzz::check(aiHistoryClear());
    fuzz::check(fuzz::parsedReply(aiHistory()).empty());
    return 0;
}
