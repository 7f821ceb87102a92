#pragma once
// The connection to the assistant service and the one operation that carries
// a JSON body to it and brings the reply's body back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/seam.h"

namespace tamsel {

struct ServiceAddress;

// The time-outs of one client's requests (each step's, in milliseconds) and
// the longest one exchange may take (zero: the process-wide limit below). A
// client that holds a waiting caller (the page's diagnostics report) gets
// shorter ones than the voice session's.
struct ServiceTimeouts {
    int resolveMs = 10000;
    int connectMs = 10000;
    int sendMs = 30000;
    int receiveMs = 90000;
    std::chrono::milliseconds exchangeLimit{0};
};

// One per service address. The platform handles are opened by the first POST
// and shared by later ones; each request holds its own reference to them, so
// a close on another thread (a retry, a replaced client) never pulls a handle
// out from under a request in flight: the last holder closes it.
struct AssistantClient {
    AssistantClient(std::string host, std::string basePath, bool secure, std::uint32_t port);
    AssistantClient(const AssistantClient&) = delete;
    AssistantClient& operator=(const AssistantClient&) = delete;
    ~AssistantClient();

    std::string host;      // UTF-8, without scheme or port
    std::string basePath;  // put in front of every endpoint path ("/v1")
    bool secure = true;
    std::uint32_t port = 0;  // 0: 443 when secure, else 80
    ServiceTimeouts timeouts;  // set before the client's first request

    struct Handles {
        std::shared_ptr<void> session;  // WinHTTP session (with its time-outs)
        std::shared_ptr<void> connect;  // connection to host:port; keeps its session alive
    };
    // Copied out under the lock, never held during a request.
    Guarded<Handles> handles;
};

// A client for the service this build talks to (base path "/v1"); null when
// the build names no service address.
std::shared_ptr<AssistantClient> makeServiceClient();
std::shared_ptr<AssistantClient> makeClientFor(const ServiceAddress& address);

// The largest reply body taken from the service. A reply past it is read only
// up to the bound and then thrown away: it comes back received with an empty
// body, which every reader takes as a reply it could not use.
inline constexpr std::size_t kMaxReplyBodyBytes = 4u * 1024u * 1024u;

struct HttpPostResult {
    std::string body;       // the whole reply body, whatever the HTTP status
    bool received = false;  // a reply arrived
    int attempts = 0;       // requests tried (at most two)
};

// One POST of body to path (already prefixed with basePath). The token, when
// not empty, goes in an "Authorization: Bearer" header. A second attempt, on
// fresh handles, is made only when the first could not deliver the request
// (no handle, no connection, the send failed): a request that went out and
// lost its reply is never sent again, so an e-mail is never sent twice.
HttpPostResult assistantHttpPost(AssistantClient& client, const std::string& path,
                                 const std::string& body, const std::string& contentType,
                                 const std::string& token);

// The longest one POST may take from its start to the last byte of the reply,
// whatever the time-out of each step allows: a reply that trickles in, or is
// held open, is given up then.
inline constexpr std::chrono::milliseconds kServiceExchangeLimit{120'000};
// Tests shorten it; zero restores kServiceExchangeLimit.
void setServiceExchangeLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds serviceExchangeLimit();

// Drops the client's handles; requests still running keep theirs.
void assistantClientClose(AssistantClient& client);

// The platform's POST (WinHTTP on Windows). The host build has no HTTP client:
// it reports nothing received, and its tests install a transport instead.
HttpPostResult platformHttpPost(AssistantClient& client, const std::string& path,
                                const std::string& body, const std::string& contentType,
                                const std::string& token);

// How a POST reaches the service: platformHttpPost unless a test installs
// its own (a fake service); an empty one puts the platform's back.
using TransportPort = std::function<HttpPostResult(
    AssistantClient& client, const std::string& path, const std::string& body,
    const std::string& contentType, const std::string& token)>;
Seam<TransportPort>& transportSeam();

// The voice session's client and service token, as published for the
// connector tools after each successful session start. Read and written as
// one snapshot under a lock, so a reader never pairs a token with another
// session's client; the snapshot keeps the client alive while it is used.
struct PublishedSession {
    std::shared_ptr<AssistantClient> client;
    std::string token;
};
void publishAssistantSession(std::shared_ptr<AssistantClient> client, std::string token);
PublishedSession publishedAssistantSession();
std::shared_ptr<AssistantClient> publishedAssistantClient();
std::string publishedSessionToken();

}  // namespace tamsel
