// libFuzzer target: the maintenance schedule file. Any bytes give the page a
// normalised schedule (normalising it again changes nothing) and a list of
// due jobs, and a change saved over such a file reads back.
#include <limits>

#include "app/schedule.h"
#include "base/text.h"
#include "state_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::putStateFile("automation.json", data, size);
    if (!fuzz::storeTakes(data, size)) {
        fuzz::check(autoSet("alerts", "0") == 3 && autoMarkRan("scan") == 3);
        fuzz::checkUntouched("automation.json", data, size);
        return 0;
    }
    nlohmann::json config = fuzz::parsedReply(autoConfig());
    fuzz::check(config.is_object() && normaliseAutomation(config) == config);
    nlohmann::json due = fuzz::parsedReply(autoDue());
    fuzz::check(due.is_array());
    for (const auto& job : due) fuzz::check(job.is_string() && isAutomationJob(job.get<std::string>()));
    for (std::int64_t now : {std::int64_t{0}, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max()})
        fuzz::check(dueJobs(config, now).is_array());

    fuzz::check(autoSet("alerts", "0") == 0);
    nlohmann::json changed = fuzz::parsedReply(autoConfig());
    fuzz::check(normaliseAutomation(changed) == changed && changed["alerts"] == false);
    changed["alerts"] = config["alerts"];
    fuzz::check(changed == config);
    if (!due.empty()) {
        const std::string job = due[0].get<std::string>();
        fuzz::check(autoMarkRan(job) == 0);
    }
    return 0;
}
