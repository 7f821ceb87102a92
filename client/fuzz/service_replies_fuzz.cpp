// libFuzzer target: the readers of the service's replies that have no target
// of their own (sign-in session, connectors, reminders, summary,
// acknowledgements, speech audio, speech to text, diagnostics). The input is
// the reply body. Any body reads without fault; what a reader hands on is
// what the body held, and reminders pass on as a JSON array.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assistant/endpoints.h"
#include "base/json_read.h"
#include "base/text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    using fuzz::check;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const HttpPostResult reply{body, true};
    const nlohmann::json parsed = parseJson(body);
    const bool object = parsed.is_object();

    SessionStartReply session = readSessionStartReply(reply);
    check(session.ok == (object && !parsed.contains("error")));
    check(session.ok || !session.error.empty());
    ConnectorReply connector = readConnectorReply(reply);
    check(connector.ok == session.ok && (connector.ok || !connector.error.empty()));

    const std::string reminders = readRemindersReply(reply);
    if (!reminders.empty()) {
        const nlohmann::json list = parseJson(reminders);
        check(list.is_array() && object && list == parsed["reminders"]);
    }
    check(!readDiagReply(reply) || (object && parsed["ok"] == true));
    const std::string stt = readSttReply(reply);
    check(stt.empty() || (object && parsed.contains("transcript")));
    check(readAudioReply(reply).empty() || object);
    for (const std::string& clip : readAcksReply(reply)) check(object && !clip.empty());
    SummaryReply summary = readSummaryReply(reply);
    check(!summary.ok || object);
    check(!readSessionStartReply(HttpPostResult{body, false}).ok);
    return 0;
}
