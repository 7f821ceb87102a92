// libFuzzer target: service reply bodies through both reply parsers, and every
// step they yield (and the raw body as arguments) through the safety checker
// as each of its three kinds of step. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/safety.h"
#include "assistant/agent_reply.h"

namespace {

void checkAsEveryKind(const tamsel::Action& step) {
    (void)tamsel::checkSafety(step);
    tamsel::Action as = step;
    for (const char* tool : {"dev.run", "web.open", "file.open", "gmail.send", "x.RunOpenZip"}) {
        as.tool = tool;
        tamsel::SafetyVerdict v = tamsel::checkSafety(as);
        if (v.blocked == v.reason.empty()) __builtin_trap();  // a block always says why
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);

    tamsel::AgentPlan plan = tamsel::parseAgentReply(body);
    if (!plan.ok && plan.say.empty()) __builtin_trap();  // the user always hears something
    for (const auto& step : plan.plan) {
        if (!step.args.is_object() || step.risk < 0 || step.risk > 2) __builtin_trap();
        checkAsEveryKind(step);
    }
    tamsel::AssistReply reply = tamsel::parseAssistReply(body);
    if (!reply.ok && reply.speech.empty()) __builtin_trap();

    // Arguments of any shape, not only objects.
    tamsel::Action raw;
    raw.tool = "dev.run";
    raw.args = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!raw.args.is_discarded()) checkAsEveryKind(raw);
    return 0;
}
