#include "assistant/client.h"

namespace tamsel {

// The host build carries no HTTP client; its tests install a transport.
HttpPostResult platformHttpPost(AssistantClient&, const std::string&, const std::string&,
                                const std::string&, const std::string&) {
    return {};
}

}  // namespace tamsel
