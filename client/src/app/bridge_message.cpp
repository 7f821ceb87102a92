#include "app/bridge.h"

#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"

namespace tamsel {

std::optional<BridgeMessage> readBridgeMessage(std::string_view json) {
    BridgeMessage message;
    try {
        auto value = parseJson(json);
        if (value.is_discarded()) {
            logEvent("bridge", "a page message was not JSON or nested too deep; it was dropped");
            return std::nullopt;
        }
        if (value.is_object()) {
            if (auto it = value.find("__tq"); it != value.end()) {
                // Any number form is accepted; anything else drops the message.
                if (!it->is_number()) return std::nullopt;
                message.id = it->get<double>();
            }
            if (auto it = value.find("name"); it != value.end() && it->is_string()) {
                message.name = it->get<std::string>();
            }
            if (auto it = value.find("args"); it != value.end() && it->is_array()) {
                message.args.reserve(it->size());
                for (const auto& a : *it) message.args.push_back(a.is_string() ? a.get<std::string>() : std::string());
            }
        }
    } catch (...) {
        logCaught("bridge", "a page message could not be read; it was dropped");
        return std::nullopt;
    }
    return message;
}

std::string bridgeReplyJson(double id, std::string_view result) {
    // Written around the result rather than through a JSON value: a search's
    // result is tens of kilobytes, which a value would copy and then escape a
    // byte at a time.
    std::string reply = R"({"__tq":)";
    reply += dumpCompact(nlohmann::json(id));
    reply += R"(,"result":)";
    appendJsonQuoted(reply, result);
    reply += '}';
    return reply;
}

}  // namespace tamsel
