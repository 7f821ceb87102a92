#include "assistant/client.h"

#include <atomic>

#include "assistant/service_config.h"

namespace tamsel {
namespace {

struct ClientState {
    std::mutex mutex;
    AssistantTransport transport;
    PublishedSession published;
    std::atomic<std::int64_t> exchangeLimitMs{kServiceExchangeLimit.count()};
};

ClientState& state() {
    static ClientState s;
    return s;
}

}  // namespace

AssistantClient::AssistantClient(std::string host_, std::string basePath_, bool secure_,
                                 std::uint32_t port_)
    : host(std::move(host_)), basePath(std::move(basePath_)), secure(secure_), port(port_) {}

AssistantClient::~AssistantClient() { assistantClientClose(*this); }

std::shared_ptr<AssistantClient> makeClientFor(const ServiceAddress& address) {
    return std::make_shared<AssistantClient>(address.host, kServiceBasePath, address.secure,
                                             address.port);
}

std::shared_ptr<AssistantClient> makeServiceClient() {
    auto address = builtInServiceAddress();
    if (!address) return nullptr;
    return makeClientFor(*address);
}

HttpPostResult assistantHttpPost(AssistantClient& client, const std::string& path,
                                 const std::string& body, const std::string& contentType,
                                 const std::string& token) {
    AssistantTransport transport;
    {
        std::lock_guard lock(state().mutex);
        transport = state().transport;
    }
    if (transport) return transport(client, path, body, contentType, token);
    return platformHttpPost(client, path, body, contentType, token);
}

void assistantClientClose(AssistantClient& client) {
    std::shared_ptr<void> connect, session;
    {
        std::lock_guard lock(client.lock);
        connect = std::move(client.connect);
        session = std::move(client.session);
        client.connect.reset();
        client.session.reset();
    }
    // Released here, outside the lock: the connection first, then the session.
    connect.reset();
    session.reset();
}

void setServiceExchangeLimit(std::chrono::milliseconds limit) {
    state().exchangeLimitMs = limit.count() > 0 ? limit.count() : kServiceExchangeLimit.count();
}

std::chrono::milliseconds serviceExchangeLimit() { return std::chrono::milliseconds(state().exchangeLimitMs.load()); }

void setAssistantTransport(AssistantTransport transport) {
    std::lock_guard lock(state().mutex);
    state().transport = std::move(transport);
}

void publishAssistantSession(std::shared_ptr<AssistantClient> client, std::string token) {
    PublishedSession old;
    {
        std::lock_guard lock(state().mutex);
        old = std::move(state().published);
        state().published = {std::move(client), std::move(token)};
    }
    // A replaced client is released outside the lock (its destructor closes handles).
}

PublishedSession publishedAssistantSession() {
    std::lock_guard lock(state().mutex);
    return state().published;
}

std::shared_ptr<AssistantClient> publishedAssistantClient() {
    return publishedAssistantSession().client;
}

std::string publishedSessionToken() { return publishedAssistantSession().token; }

}  // namespace tamsel
