#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "assistant/client.h"
#include "assistant/client_win.h"
#include "base/internet_win.h"
#include "base/owned_threads.h"
#include "base/text_win.h"

namespace tamsel {
namespace {

std::shared_ptr<void> ownHandle(HINTERNET handle, std::shared_ptr<void> parent = {}) {
    if (!handle) return {};
    // The connection holds its session so that the session is closed last.
    return std::shared_ptr<void>(handle, [parent](void* h) { UniqueInternet closing(static_cast<HINTERNET>(h)); });
}

// The connection handle, opened (with its session) when missing. Copied under
// the lock: the request below runs on the copy, so a close elsewhere only
// drops the client's reference.
std::shared_ptr<void> openConnection(AssistantClient& client) {
    auto held = client.handles.lock();
    if (!held->session) {
        // Asynchronous: no call of a request blocks its thread (see AsyncCall).
        HINTERNET session = WinHttpOpen(L"TamselAssistant/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        // Windows before 8.1 does not know the automatic proxy type.
        if (!session) {
            session = WinHttpOpen(L"TamselAssistant/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        }
        const ServiceTimeouts& t = client.timeouts;
        if (session) WinHttpSetTimeouts(session, t.resolveMs, t.connectMs, t.sendMs, t.receiveMs);
        held->session = ownHandle(session);
    }
    if (held->session && !held->connect) {
        INTERNET_PORT port = client.port != 0 ? static_cast<INTERNET_PORT>(client.port & 0xFFFF)
                             : client.secure  ? INTERNET_DEFAULT_HTTPS_PORT
                                              : INTERNET_DEFAULT_HTTP_PORT;
        std::wstring host = utf8ToWide(client.host);
        held->connect = ownHandle(WinHttpConnect(held->session.get(), host.c_str(), port, 0), held->session);
    }
    return held->connect;
}

// A token that could break out of its header line is not sent at all.
bool isHeaderSafe(const std::string& token) {
    for (unsigned char c : token) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

enum class Attempt { NotDelivered, Delivered, Received };

using Clock = std::chrono::steady_clock;

// What is left of the exchange's time, capped at one step's own time-out;
// zero once the exchange is over time.
DWORD stepLimitMs(Clock::time_point deadline, DWORD stepMs) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<DWORD>(std::min<long long>(left, stepMs));
}

// The next wait for the reply: the receive time-out, cut to the time left.
bool armReceive(HINTERNET request, Clock::time_point deadline, DWORD receiveMs) {
    DWORD ms = stepLimitMs(deadline, receiveMs);
    if (ms == 0) return false;
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof(ms));
    return true;
}

// What one request sends and the bound it must keep.
struct Exchange {
    std::wstring headers;
    std::string body;
    ServiceTimeouts timeouts;
    Clock::time_point deadline;
};

// The request handle, closed once: by the request's thread when its calls
// end, or, to end a call blocked on it, when its caller stops waiting at the
// deadline or the program quits.
struct RequestSlot {
    UniqueInternet handle;
    bool taken = false;  // the request's thread began its calls on it
};

struct Received {
    Attempt outcome = Attempt::NotDelivered;
    std::string reply;
};

// One request's calls in WinHTTP's asynchronous mode: each call returns at
// once and its end comes to asyncCallback on a thread of the platform's. The
// request's own thread waits for that end, for its stop and for the deadline
// together, so a stop ends it at once even where a held reply would keep a
// blocking call waiting (under Wine, closing the handle of a request does not
// end a synchronous receive). What the platform may still write to (the body
// it sends, the buffer it reads into) lives here, and this lives until the
// handle's last callback: past a stop the platform may still be at work.
std::atomic<std::size_t>& recordsLive() {
    static std::atomic<std::size_t> live{0};
    return live;
}

struct AsyncCall {
    AsyncCall() { ++recordsLive(); }
    ~AsyncCall() { --recordsLive(); }
    AsyncCall(const AsyncCall&) = delete;
    AsyncCall& operator=(const AsyncCall&) = delete;

    std::mutex m;
    UniqueHandle ended{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // a call ended
    UniqueHandle stopped{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // the request's stop
    DWORD status = 0;  // the status that ended the last call
    DWORD bytes = 0;   // what it found available or read
    std::string body;
    std::vector<char> buffer;
    // The handle's hold on this record, let go as the handle closes.
    std::shared_ptr<AsyncCall> keptByHandle;
};

void CALLBACK asyncCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* call = reinterpret_cast<AsyncCall*>(context);
    if (!call) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // The last callback of the handle: the record may go with it.
        std::shared_ptr<AsyncCall> last;
        {
            std::lock_guard hold(call->m);
            last = std::move(call->keptByHandle);
        }
        return;
    }
    DWORD bytes = 0;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            bytes = info && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            bytes = length;
            break;
        default:
            return;
    }
    {
        std::lock_guard hold(call->m);
        call->status = status;
        call->bytes = bytes;
    }
    SetEvent(call->ended.get());
}

// Waits for the call just made to end; the status that ended it, or 0 when
// the request was stopped or the deadline passed first.
DWORD awaitCall(AsyncCall& call, Clock::time_point deadline, DWORD& bytes) {
    const DWORD ms = stepLimitMs(deadline, INFINITE - 1);
    if (ms == 0) return 0;
    HANDLE waits[2] = {call.ended.get(), call.stopped.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, ms) != WAIT_OBJECT_0) return 0;
    std::lock_guard hold(call.m);
    bytes = call.bytes;
    return call.status;
}

Attempt runRequest(const Exchange& e, HINTERNET request, AsyncCall& call, std::string& reply) {
    const ServiceTimeouts& t = e.timeouts;
    const Clock::time_point deadline = e.deadline;
    const auto receiveMs = static_cast<DWORD>(t.receiveMs);
    WinHttpSetTimeouts(request, static_cast<int>(stepLimitMs(deadline, static_cast<DWORD>(t.resolveMs))),
                       static_cast<int>(stepLimitMs(deadline, static_cast<DWORD>(t.connectMs))),
                       static_cast<int>(stepLimitMs(deadline, static_cast<DWORD>(t.sendMs))),
                       static_cast<int>(stepLimitMs(deadline, receiveMs)));
    DWORD bytes = 0;
    DWORD length = static_cast<DWORD>(call.body.size());
    void* data = call.body.empty() ? WINHTTP_NO_REQUEST_DATA : call.body.data();
    // The call's record is the context of every callback from here on (the
    // send sets the request's context anew).
    if (!WinHttpSendRequest(request, e.headers.c_str(), static_cast<DWORD>(e.headers.size()), data, length,
                            length, reinterpret_cast<DWORD_PTR>(&call)))
        return Attempt::NotDelivered;
    const DWORD sent = awaitCall(call, deadline, bytes);
    // Stopped or over time while it was on its way: whether it went out is
    // not known, so it is not sent again.
    if (sent == 0) return Attempt::Delivered;
    if (sent != WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE) return Attempt::NotDelivered;
    if (!armReceive(request, deadline, receiveMs) || !WinHttpReceiveResponse(request, nullptr) ||
        awaitCall(call, deadline, bytes) != WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)
        return Attempt::Delivered;
    for (;;) {
        // Over time: what has come so far is what was received.
        if (!armReceive(request, deadline, receiveMs)) break;
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, nullptr) ||
            awaitCall(call, deadline, available) != WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE || available == 0)
            break;
        // The read stops one byte past the bound: the caller sees the reply
        // as over it and refuses it, and no more of it is ever held.
        available = static_cast<DWORD>(std::min<std::size_t>(available, kMaxReplyBodyBytes + 1 - reply.size()));
        call.buffer.resize(available);
        DWORD read = 0;
        if (!WinHttpReadData(request, call.buffer.data(), available, nullptr) ||
            awaitCall(call, deadline, read) != WINHTTP_CALLBACK_STATUS_READ_COMPLETE)
            break;
        reply.append(call.buffer.data(), std::min(read, available));
        if (read == 0 || reply.size() > kMaxReplyBodyBytes) break;
    }
    return Attempt::Received;
}

void closeRequest(Guarded<RequestSlot>& slot) {
    slot.with([](RequestSlot& r) { r.handle.reset(); });
}

// The request's calls run on a service thread while the caller waits for them
// until the exchange's deadline: each step's time-out does not bound a reply
// the server holds open (under Wine the receive waits past it), so the caller
// keeps the deadline itself. When the caller stops waiting, or the program
// quits, the thread stops waiting at once and the request handle is closed,
// which cancels what the platform still does for it.
Attempt postOnce(AssistantClient& client, const std::wstring& path, const std::string& body,
                 const std::wstring& headers, Clock::time_point deadline, std::string& reply) {
    std::shared_ptr<void> connect = openConnection(client);
    if (!connect) return Attempt::NotDelivered;
    if (stepLimitMs(deadline, 1) == 0) return Attempt::NotDelivered;
    auto slot = std::make_shared<Guarded<RequestSlot>>();
    HINTERNET opened = WinHttpOpenRequest(connect.get(), L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, client.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!opened) return Attempt::NotDelivered;
    slot->with([&](RequestSlot& r) { r.handle.reset(opened); });
    Exchange e{headers, body, client.timeouts, deadline};
    // The work keeps the connection (and through it the session) until the
    // request's calls are over.
    std::function<Received(std::stop_token)> work = [slot, connect, e = std::move(e)](std::stop_token stop) {
        HINTERNET request = slot->with([](RequestSlot& r) {
            r.taken = true;
            return r.handle.get();
        });
        Received out;
        if (!request) return out;
        auto call = std::make_shared<AsyncCall>();
        if (!call->ended || !call->stopped) return out;
        call->body = e.body;
        // The handle's hold is in place before its callback can run: the
        // caller may close the handle at its deadline at any moment from here,
        // and the closing callback is what lets the hold go.
        {
            std::lock_guard hold(call->m);
            call->keptByHandle = call;
        }
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(call.get());
        if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ||
            WinHttpSetStatusCallback(request, asyncCallback,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            // No callback will come for this record: the hold goes here.
            std::lock_guard hold(call->m);
            call->keptByHandle.reset();
            return out;
        }
        if (RequestArmedPort armed = requestArmedSeam().get()) armed([&] { closeRequest(*slot); });
        std::stop_callback giveUp(stop, [call] { SetEvent(call->stopped.get()); });
        out.outcome = runRequest(e, request, *call, out.reply);
        closeRequest(*slot);
        return out;
    };
    AwaitLimits limits;
    limits.deadline = deadline;
    std::optional<Received> got = awaitOwned<Received>(ThreadLane::Service, "service request", std::move(work), limits);
    if (got) {
        reply = std::move(got->reply);
        return got->outcome;
    }
    // Given up at the deadline or at quit (or no thread could start).
    const bool began = slot->with([](RequestSlot& r) {
        r.handle.reset();
        return r.taken;
    });
    // Whether a request that began went out is not known: it is not sent
    // again. One that never began sent nothing.
    return began ? Attempt::Delivered : Attempt::NotDelivered;
}

}  // namespace

Seam<RequestArmedPort>& requestArmedSeam() {
    static Seam<RequestArmedPort> seam;
    return seam;
}

std::size_t requestRecordsLive() { return recordsLive().load(); }

HttpPostResult platformHttpPost(AssistantClient& client, const std::string& path,
                                const std::string& body, const std::string& contentType,
                                const std::string& token) {
    HttpPostResult result;
    std::wstring widePath = utf8ToWide(path);
    std::wstring headers = L"Content-Type: " + utf8ToWide(contentType) + L"\r\n";
    if (!token.empty() && isHeaderSafe(token)) {
        headers += L"Authorization: Bearer " + std::wstring(token.begin(), token.end()) + L"\r\n";
    }
    std::chrono::milliseconds limit = serviceExchangeLimit();
    if (client.timeouts.exchangeLimit.count() > 0) limit = std::min(limit, client.timeouts.exchangeLimit);
    const Clock::time_point deadline = Clock::now() + limit;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second attempt starts from a new session and a new connection.
        if (attempt == 1) assistantClientClose(client);
        std::string reply;
        result.attempts = attempt + 1;
        Attempt outcome = postOnce(client, widePath, body, headers, deadline, reply);
        if (outcome == Attempt::Received) {
            result.body = std::move(reply);
            result.received = true;
            return result;
        }
        if (outcome == Attempt::Delivered) return result;
    }
    return result;
}

}  // namespace tamsel
