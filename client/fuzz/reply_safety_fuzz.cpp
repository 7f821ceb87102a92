// libFuzzer target: service reply bodies through both reply parsers, and every
// step they yield (and the raw body as arguments) through the safety checker
// as each of its three kinds of step, and the body itself as a command line;
// and the blocked address shapes, built
// from the body's bytes, refused whatever is hidden inside or beside them.
// Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/safety.h"
#include "assistant/agent_reply.h"
#include "base/json_read.h"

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

// A script or local scheme, or a network path, with the body's control bytes
// and blanks put around it and tabs and line breaks inside it, as a browser
// would still read it.
std::string hiddenBlockedAddress(std::string_view body) {
    static const char* const shapes[] = {"javascript:alert(1)", "vbscript:x", "data:text/html,x", "file:///c:/x",
                                         "about:blank", "chrome://settings", "\\\\host\\share", "//host/share"};
    std::string out;
    std::size_t at = 0;
    auto take = [&](bool inside) {
        while (at < body.size()) {
            const char c = body[at++];
            if (inside ? (c == '\t' || c == '\n' || c == '\r') : static_cast<unsigned char>(c) <= 0x20) out += c;
            else break;
        }
    };
    const std::string_view shape = shapes[body.empty() ? 0 : static_cast<unsigned char>(body[0]) % 8];
    take(false);
    for (std::size_t i = 0; i < shape.size(); ++i) {
        out += static_cast<char>((body.size() > i && (body[i] & 1)) ? std::toupper(shape[i]) : shape[i]);
        take(true);
    }
    take(false);
    return out;
}

void checkBlockedShapes(std::string_view body) {
    const std::string address = hiddenBlockedAddress(body);
    for (const char* key : {"url", "link", "href", "target", "address", "path", "file"}) {
        tamsel::Action open;
        open.tool = "web.open";
        open.args = {{key, address}};
        if (!tamsel::checkSafety(open).blocked) __builtin_trap();
        // Beside a harmless address under another key, in either order.
        open.args["url"] = "https://example.com/";
        if (std::string_view(key) != "url" && !tamsel::checkSafety(open).blocked) __builtin_trap();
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
    raw.args = tamsel::parseJson(body);
    if (!raw.args.is_discarded()) checkAsEveryKind(raw);

    checkBlockedShapes(body);

    // The body as a command line, through the shell reader at every depth.
    tamsel::Action command;
    command.tool = "dev.run";
    command.args = {{"command", std::string(body)}};
    checkAsEveryKind(command);
    const tamsel::ShellDelete found = tamsel::findShellDelete(body);
    if (found.destructive && !found.deletes) __builtin_trap();  // a destructive reading is a delete
    if (found.uncertain == found.why.empty()) __builtin_trap();  // an unreadable command says why
    return 0;
}
