// libFuzzer target: the page bridge's reader of web messages and the reply it
// builds. A message that reads is written back and reads the same; the reply
// to any call is valid JSON carrying the call's id and the result text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "app/bridge.h"
#include "base/text.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = readBridgeMessage(text);
    if (!message) return 0;

    nlohmann::json written = {{"__tq", message->id}, {"name", message->name}, {"args", message->args}};
    auto again = readBridgeMessage(written.dump());
    check(again && again->name == message->name && again->args == message->args);
    check(again->id == message->id);

    for (std::string_view result : {std::string_view(message->name), text}) {
        auto reply = nlohmann::json::parse(bridgeReplyJson(message->id, result), nullptr, false);
        check(reply.is_object() && reply.size() == 2 && reply["__tq"].is_number());
        check(reply["__tq"].get<double>() == message->id);
        check(reply["result"] == makeValidUtf8(result));
    }
    return 0;
}
