/*
 * Builds clients for a service address and sends each POST through a transport that tests can
 * replace, dropping any reply whose body is past the size bound. It also keeps a process-wide
 * limit on how long one exchange may take, which can be shortened. The published client and token
 * are stored and read as one pair under a lock.
 */
#include "assistant/client.h"

#include <atomic>
#include <utility>

#include "assistant/service_config.h"
#include "base/log.h"

namespace tamsel {
namespace {

// A function-local static, so it is built on first use and shared by every thread.
Guarded<PublishedSession>& published() {
    static Guarded<PublishedSession> session;
    return session;
}

// An atomic count of milliseconds, so any thread can read the limit without a lock.
std::atomic<std::int64_t>& exchangeLimitMs() {
    static std::atomic<std::int64_t> ms{kServiceExchangeLimit.count()};
    return ms;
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

Seam<TransportPort>& transportSeam() {
    static Seam<TransportPort> seam{TransportPort(platformHttpPost)};
    return seam;
}

HttpPostResult assistantHttpPost(AssistantClient& client, const std::string& path,
                                 const std::string& body, const std::string& contentType,
                                 const std::string& token) {
    HttpPostResult result = transportSeam().get()(client, path, body, contentType, token);
    // A body of exactly kMaxReplyBodyBytes passes. One more byte clears it, so the caller sees
    // received with an empty body, and shrink_to_fit frees its memory too.
    if (result.body.size() > kMaxReplyBodyBytes) {
        logEvent("service", "a reply past the size bound was refused");
        result.body.clear();
        result.body.shrink_to_fit();
    }
    return result;
}

void assistantClientClose(AssistantClient& client) {
    AssistantClient::Handles taken =
        client.handles.with([](AssistantClient::Handles& h) { return std::exchange(h, {}); });
    // Released here, outside the lock: the connection first, then the session.
    taken.connect.reset();
    taken.session.reset();
}

void setServiceExchangeLimit(std::chrono::milliseconds limit) {
    // Zero or a negative limit restores the default: 0 ms gives 120000 ms.
    exchangeLimitMs() = limit.count() > 0 ? limit.count() : kServiceExchangeLimit.count();
}

std::chrono::milliseconds serviceExchangeLimit() { return std::chrono::milliseconds(exchangeLimitMs().load()); }

void publishAssistantSession(std::shared_ptr<AssistantClient> client, std::string token) {
    // A replaced client is released outside the lock (its destructor closes handles).
    PublishedSession old = published().with([&](PublishedSession& p) {
        return std::exchange(p, PublishedSession{std::move(client), std::move(token)});
    });
}

PublishedSession publishedAssistantSession() {
    return published().with([](const PublishedSession& p) { return p; });
}

std::shared_ptr<AssistantClient> publishedAssistantClient() {
    // Each of these helpers takes its own snapshot, so calling them one after the other may pair a
    // client and a token from different sessions.
    return publishedAssistantSession().client;
}

std::string publishedSessionToken() { return publishedAssistantSession().token; }

}  // namespace tamsel
