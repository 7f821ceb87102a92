#include "assistant/audio_devices.h"
#include "assistant/client.h"
#include "assistant/endpoints.h"

namespace tamsel {

int sendDiagWith(const std::shared_ptr<AssistantClient>& client, std::string_view report) {
    if (report.empty()) return 1;
    if (!client) return 2;
    // The page's call holds the bridge worker, which every other page call
    // and quit wait on: a slow service is given up well before the session's
    // own limits.
    client->timeouts = ServiceTimeouts{5000, 5000, 5000, 10000, std::chrono::milliseconds(15000)};
    bool ok = assistantSendDiag(*client, report);
    assistantClientClose(*client);
    return ok ? 0 : 2;
}

int sendDiag(std::string_view report) {
    if (report.empty()) return 1;
    return sendDiagWith(makeServiceClient(), report);
}

}  // namespace tamsel
