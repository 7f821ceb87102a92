// The only translation unit that includes Boost.Beast: it is slow to compile.
#include "app/ui_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/call_stages.h"
#include "app/page_frames.h"
#include "app/page_socket.h"
#include "base/hand_off.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"

namespace tamsel {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr std::size_t kSecretBytes = 32;
// A frame this small is written by the thread that has it when the socket is
// free; a larger one goes through the writer thread, so a page that stops
// reading blocks that thread and not the caller.
constexpr std::size_t kDirectWriteBytes = 64 * 1024;
// How long a page told to go has to answer before its socket is cut.
constexpr auto kCloseWait = std::chrono::seconds(5);
constexpr std::uint8_t kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA;
constexpr const char* kScriptTag = "<script src=\"/__tamsel/host.js\"></script>";

struct PageSocket;

struct HostState {
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    UiHostConfig config;
    UiHostIdentity identity;
    std::filesystem::path canonicalFolder;
    std::shared_ptr<PageSocket> page;  // host thread only
    // The page connections' reader threads still running: stopping waits
    // for them, since they call into the program and read this state.
    HandOffMutex pagesMutex;
    HandOffCondition pagesDone;
    int pageThreads = 0;
    std::vector<std::weak_ptr<PageSocket>> pages;  // every connection past its handshake
    // The page, for the threads that write to it.
    HandOffMutex currentMutex;
    std::shared_ptr<PageSocket> current;
    std::atomic<bool> pageConnected{false};
    std::thread thread;
};

struct HostSlot {
    std::mutex mutex;
    std::shared_ptr<HostState> state;
};

HostSlot& hostSlot() {
    static HostSlot slot;
    return slot;
}

std::string errorText(const beast::error_code& ec) {
    return std::string(ec.category().name()) + " " + std::to_string(ec.value()) + " (" + ec.message() + ")";
}

// A WebSocket error other than the page's own close: a frame or message the
// protocol (or the host's bounds) does not allow. Ends of the transport
// (end of stream, reset, time-out, shut-down) are not the page's fault.
bool isWebSocketFault(const beast::error_code& ec) {
    return ec.category() == websocket::make_error_code(websocket::error::closed).category() &&
           ec != websocket::error::closed;
}

// A request the HTTP parser refused; a connection that just ends between
// requests is not one.
bool isHttpFault(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
           ec != http::error::end_of_stream;
}

void notifyConnection(HostState& host, bool connected) {
    host.pageConnected = connected;
    if (host.config.onPageConnection) host.config.onPageConnection(connected);
}

// The control messages of the host script; anything else goes to the bridge.
bool handleControlMessage(HostState& host, const std::string& text) {
    auto control = readUiHostControl(text);
    if (!control) return false;
    if (control->openUrl && host.config.onOpenExternal) host.config.onOpenExternal(*control->openUrl);
    return true;
}

// The page's connection. Beast does its opening handshake; after that the
// socket is framed here (page_frames.h) with plain calls (page_socket.h): a
// reader thread of its own waits in a receive, and a frame
// to send is written by the thread that has it, under one lock that every
// write takes, the answers to the page's pings and closes included. A small
// reply thus leaves from the bridge's worker at once; what cannot be written
// at once (another write under way, a large message) waits in the outbox for
// the connection's writer thread, so a page that stops reading never holds
// up the thread that had something to say.
//
// An answer the page is waiting for is best written by the reader itself:
// under Wine a send from the thread that also receives costs about a tenth
// of a millisecond less than one from another thread. So after messages
// whose answers the program promised, the reader stays awake a moment and
// writes what comes (answers, and anything sent meanwhile, in order); what
// comes later is written as above.
struct PageSocket : std::enable_shared_from_this<PageSocket> {
    PageSocket(HostState* host, tcp::socket socket)
        : host(host), ws(std::move(socket)), raw(host->ioc), liveness(host->ioc) {}

    HostState* host;  // outlives every handler and thread: stopUiHost waits for them
    websocket::stream<beast::tcp_stream> ws;  // the opening handshake only
    tcp::socket raw;                          // after it; closed on the host thread
    PageSocketHandle handle = 0;
    std::atomic<bool> closing{false};
    // The page's liveness, looked at every half idle time-out.
    net::steady_timer liveness;
    std::atomic<bool> heard{true};     // the page sent something since the last look
    std::atomic<bool> pinging{false};  // a ping is on its way to the page

    struct Outgoing {
        std::uint8_t opcode;
        std::string payload;
    };
    HandOffMutex writeMutex;  // the socket's writing side, the outbox, and the flags below
    HandOffCondition writeWake;
    std::deque<Outgoing> outbox;
    std::size_t queuedBytes = 0;
    bool writing = false;    // a thread is writing to the socket
    bool closeSent = false;  // a close frame is written or waits: nothing follows it
    bool stopped = false;    // the connection is over: nothing more is written
    bool socketClosed = false;  // the handle is closed: nothing may use it
    bool readerAnswers = false;  // the reader writes what is sent: it all waits in the outbox for it
    // Answers promised less answers sent while the reader answers; below
    // zero when an answer beats its promise.
    int awaitedAnswers = 0;
    std::thread writer;

    void accept(http::request<http::string_body> request) {
        beast::get_lowest_layer(ws).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kReadTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws.set_option(timeouts);
        ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    void onAccept(beast::error_code ec) {
        if (ec) {
            if (isWebSocketFault(ec) || isHttpFault(ec))
                logEvent("interface host", "a page socket's handshake was refused; connection closed: " + errorText(ec));
            return;
        }
        raw = beast::get_lowest_layer(ws).release_socket();
        handle = static_cast<PageSocketHandle>(raw.native_handle());
        if (!pageSocketMakeNonBlocking(handle)) {
            logEvent("interface host", "a page socket could not be made non-blocking; connection closed");
            beast::error_code ignored;
            raw.close(ignored);
            return;
        }
        if (host->page && host->page.get() != this) host->page->close();
        host->page = shared_from_this();
        {
            std::lock_guard lock(host->currentMutex);
            host->current = host->page;
        }
        notifyConnection(*host, true);
        watchLiveness();
        {
            std::lock_guard lock(host->pagesMutex);
            ++host->pageThreads;
            std::erase_if(host->pages, [](const std::weak_ptr<PageSocket>& p) { return p.expired(); });
            host->pages.push_back(weak_from_this());
        }
        writer = std::thread([this] { writeLoop(); });
        std::thread([self = shared_from_this()]() mutable {
            PageSocket* me = self.get();
            me->readLoop(std::move(self));
        }).detach();
    }

    // Browsers answer pings on their own: a live page never idles out, a
    // vanished one (sleep, killed browser) is noticed within the idle
    // time-out. Each look pings the page; a page that sent nothing, not even
    // the answer to the last look's ping, by the next look is let go.
    void watchLiveness() {
        liveness.expires_after(
            std::max(std::chrono::milliseconds(host->config.idleTimeout) / 2, std::chrono::milliseconds(1)));
        liveness.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->closing || self->host->page.get() != self.get()) return;
            if (!self->heard || self->pinging) {
                logEvent("interface host", "the page answered nothing for the idle time-out; connection dropped");
                self->drop();
                return;
            }
            self->heard = false;
            self->pinging = true;
            self->send(kPing, {});
            self->watchLiveness();
        });
    }

    // The reader thread: the connection's life after the handshake. It holds
    // the connection until it hands it to the host thread at the end.
    void readLoop(std::shared_ptr<PageSocket> self) {
        PageFrameReader frames(host->config.maxMessageBytes);
        std::vector<PageFrameEvent> events;
        std::string buf(64 * 1024, '\0');
        bool answered = false;  // ended by a close or a fault, answered with a close frame
        // The page's calls come in runs, each sent the moment the last is
        // answered: after the messages of a read, the next is looked for
        // before the reader waits for it.
        std::chrono::steady_clock::time_point tryUntil{};
        while (!answered) {
            long n = pageSocketReceive(handle, buf.data(), buf.size(), tryUntil);
            if (n <= 0) break;
            events.clear();
            frames.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), events);
            if (events.empty()) continue;
            // From before the first message is handed on, so that no answer
            // can slip out on another thread ahead of the reader's wait.
            startAnswering();
            for (PageFrameEvent& event : events) answered = onFrame(event) || answered;
            writeAnswersHere(!answered);
            tryUntil = std::chrono::steady_clock::now() + host->config.nextMessageLook;
        }
        finish(answered);
        // The connection may be gone as soon as it is handed over: only the
        // host, which outlives this thread, is used after that.
        HostState* owner = host;
        // The socket closes, and the page is reported gone, on the host thread.
        net::post(owner->ioc, [self = std::move(self)] {
            {
                std::lock_guard lock(self->writeMutex);
                self->socketClosed = true;
            }
            beast::error_code ignored;
            self->raw.close(ignored);
            self->ended();
        });
        std::lock_guard lock(owner->pagesMutex);
        --owner->pageThreads;
        owner->pagesDone.notify_all();
    }

    // True when the frame ends the connection.
    bool onFrame(PageFrameEvent& event) {
        switch (event.kind) {
            case PageFrameKind::Text:
                heard = true;
                try {
                    if (markCallStage(CallStage::HostRead, 0, event.payload)) {
                        // taken by the benchmark's recorder
                    } else if (!handleControlMessage(*host, event.payload) && host->config.onMessage) {
                        if (host->config.onMessage(std::move(event.payload))) promiseAnswer();
                    }
                } catch (...) {
                    logCaught("interface host",
                              "a page message's handler threw; the message was dropped, the connection kept");
                }
                return false;
            case PageFrameKind::Binary:
            case PageFrameKind::Pong:
                heard = true;
                return false;
            case PageFrameKind::Ping:
                heard = true;
                send(kPong, std::move(event.payload));
                return false;
            case PageFrameKind::Close:
                // The answer to ours, or the page's own: answered with its code.
                send(kClose, pageClosePayload(event.closeCode));
                return true;
            case PageFrameKind::Fault:
                logEvent("interface host", "the page connection broke the protocol; connection closed: " + event.why);
                send(kClose, pageClosePayload(event.closeCode));
                return true;
        }
        return false;
    }

    // Nothing more is written once the last frame (a close) has left or the
    // page stopped reading it; then every thread on the socket lets go.
    void finish(bool letCloseLeave) {
        {
            std::unique_lock lock(writeMutex);
            if (letCloseLeave)
                writeWake.wait_for(lock, std::chrono::seconds(1), [&] { return stopped || (outbox.empty() && !writing); });
            stopped = true;
            writeWake.notify_all();
        }
        pageSocketShutdown(handle);
        {
            std::unique_lock lock(writeMutex);
            writeWake.wait(lock, [&] { return !writing; });
        }
        if (writer.joinable()) writer.join();
    }

    // One whole frame to the socket; the caller holds the right to write.
    bool writeFrame(std::uint8_t opcode, const std::string& payload) {
        if (opcode == kText) markCallStage(CallStage::HostWrite, 0, payload);
        bool ok = pageSocketSendAll(handle, pageFrameHeader(opcode, payload.size()), payload);
        if (opcode == kText) markCallStage(CallStage::Written, 0, payload);
        if (opcode == kPing) pinging = false;
        return ok;
    }

    // Writes the outbox's first frame. Called, and returns, holding the
    // lock, with no other write under way.
    void writeFront(std::unique_lock<HandOffMutex>& lock) {
        writing = true;
        Outgoing& next = outbox.front();  // stays put while others queue behind it
        lock.unlock();
        bool ok = writeFrame(next.opcode, next.payload);
        lock.lock();
        writing = false;
        queuedBytes -= next.payload.size();
        outbox.pop_front();
        if (!ok) {
            lock.unlock();
            writeFailed();
            lock.lock();
        }
        writeWake.notify_all();
    }

    void writeLoop() {
        std::unique_lock lock(writeMutex);
        for (;;) {
            writeWake.wait(lock, [&] { return stopped || (!outbox.empty() && !writing && !readerAnswers); });
            if (stopped) return;
            writeFront(lock);
        }
    }

    // Reader thread: what is sent from here on waits for the reader.
    void startAnswering() {
        if (host->config.answerWait <= std::chrono::microseconds::zero()) return;
        std::lock_guard lock(writeMutex);
        readerAnswers = !stopped;
        awaitedAnswers = 0;
    }

    // Reader thread: a message's handler promised an answer.
    void promiseAnswer() {
        std::lock_guard lock(writeMutex);
        if (readerAnswers) ++awaitedAnswers;
    }

    // Reader thread, after the messages of one read: writes what was sent
    // meanwhile and, when `wait`, the answers still to come, until they are
    // all out or answerWait is over. What is still queued then goes to the
    // writer thread, and what is sent later is written by the thread that
    // has it.
    void writeAnswersHere(bool wait) {
        std::unique_lock lock(writeMutex);
        if (!readerAnswers) return;
        if (!wait) awaitedAnswers = 0;
        auto until = std::chrono::steady_clock::now() + host->config.answerWait;
        auto writable = [&] { return !writing && !outbox.empty(); };
        auto done = [&] { return stopped || (awaitedAnswers <= 0 && outbox.empty()); };
        for (;;) {
            while (!stopped && writable()) writeFront(lock);
            if (done()) break;
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
            if (left <= left.zero() || !writeWake.spin_for(lock, left, [&] { return done() || writable(); })) break;
        }
        readerAnswers = false;
        awaitedAnswers = 0;
        writeWake.notify_all();
    }

    // Any thread. False when the frame will not be written (the connection
    // is over, or closing). `answer`: it answers a message whose handler
    // promised one.
    bool send(std::uint8_t opcode, std::string payload, bool answer = false) {
        std::unique_lock lock(writeMutex);
        if (stopped || closeSent) return false;
        if (opcode == kClose) closeSent = true;
        if (answer && readerAnswers) --awaitedAnswers;
        if (!readerAnswers && !writing && outbox.empty() && payload.size() <= kDirectWriteBytes) {
            writing = true;
            lock.unlock();
            bool ok = writeFrame(opcode, payload);
            lock.lock();
            writing = false;
            writeWake.notify_all();
            lock.unlock();
            if (!ok) writeFailed();
            return ok;
        }
        queuedBytes += payload.size();
        outbox.push_back({opcode, std::move(payload)});
        // One reply of any size may be on its way; more waiting behind it
        // than the bound means the page has stopped reading.
        if (outbox.size() > 1 && queuedBytes > host->config.maxQueuedBytes) {
            std::size_t held = queuedBytes;
            lock.unlock();
            logEvent("interface host", "the page stopped reading its replies; connection dropped",
                     static_cast<std::int64_t>(held));
            drop();
            return false;
        }
        // Told with the lock let go: the reader may be spinning for this
        // frame, and would otherwise find the lock still held and sleep.
        lock.unlock();
        writeWake.notify_all();
        return true;
    }

    void ended() {
        liveness.cancel();
        if (host->page.get() == this) {
            host->page.reset();
            {
                std::lock_guard lock(host->currentMutex);
                host->current.reset();
            }
            notifyConnection(*host, false);
        }
    }

    // A write that failed may have left part of a frame on the socket: the
    // page could not read anything after it, so the connection ends now
    // instead of living on with every later frame refused.
    // One already ending (dropped, closed, or its reader gone) says nothing.
    void writeFailed() {
        bool ending = false;
        {
            std::lock_guard lock(writeMutex);
            ending = stopped;
        }
        if (!closing.exchange(true) && !ending)
            logEvent("interface host", "a write to the page failed; connection dropped");
        drop();
    }

    // Ends the connection at once (any thread): a closing handshake would
    // wait behind the writes the page is not reading. The reader's receive
    // then fails and ends the page.
    void drop() {
        closing = true;
        std::lock_guard lock(writeMutex);
        stopped = true;
        writeWake.notify_all();
        // Once closed, the handle's number may already name another socket.
        if (!socketClosed) pageSocketShutdown(handle);
    }

    // Host thread: tells the page to go. The reader ends when its answer
    // comes; a page that never answers is let go after a while.
    void close() {
        if (closing.exchange(true)) return;
        send(kClose, pageClosePayload(kCloseGoingAway));
        liveness.expires_after(kCloseWait);
        liveness.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->drop();
        });
    }
};

using Response = http::response<http::string_body>;

Response makeResponse(const http::request<http::string_body>& request, http::status status,
                      std::string_view type, std::string body) {
    Response res{status, request.version()};
    res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(request.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

Response serveFile(HostState& host, const http::request<http::string_body>& request, std::string_view path) {
    auto text = [&](http::status s, std::string body) {
        return makeResponse(request, s, "text/plain; charset=utf-8", std::move(body));
    };
    if (path == kUiScriptPath)
        return makeResponse(request, http::status::ok, "text/javascript; charset=utf-8", host.config.hostScript);
    if (path == kUiSocketPath) return text(http::status::upgrade_required, "Upgrade Required");
    if (path.substr(0, kUiHostPrefix.size()) == kUiHostPrefix) return text(http::status::not_found, "Not Found");
    auto rel = resolveUiPath(path);
    if (!rel) return text(http::status::not_found, "Not Found");
    // What is read is the file actually opened, checked to lie in the folder
    // once every link is resolved.
    std::string bytes;
    if (!readFileInside(host.canonicalFolder, host.canonicalFolder / pathFromUtf8(*rel), bytes))
        return text(http::status::not_found, "Not Found");
    if (isHtmlPath(*rel)) bytes = injectHostScript(bytes, kScriptTag);
    return makeResponse(request, http::status::ok, uiMimeType(*rel), std::move(bytes));
}

struct HttpSession : std::enable_shared_from_this<HttpSession> {
    HttpSession(HostState* host, tcp::socket socket) : host(host), stream(std::move(socket)) {}

    HostState* host;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    std::shared_ptr<Response> pending;

    void read() {
        parser.emplace();
        parser->body_limit(64 * 1024);
        stream.expires_after(kReadTimeout);
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            if (isHttpFault(ec))
                logEvent("interface host", "a malformed request; connection closed: " + errorText(ec));
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        http::request<http::string_body> request = parser->release();
        auto header = [&](http::field f) { return std::string_view(request[f].data(), request[f].size()); };
        std::string_view target(request.target().data(), request.target().size());
        std::string_view path = uiTargetPath(target);
        bool upgrade = websocket::is_upgrade(request);
        auto named = [&](const char* name) { return std::string_view(request[name].data(), request[name].size()); };
        UiRequestView view{target, header(http::field::host), header(http::field::cookie),
                           header(http::field::origin), upgrade, named("Sec-Fetch-Site"), named("Sec-Fetch-Mode")};
        UiAdmission admission = admitUiRequest(view, host->identity);

        if (upgrade && admission == UiAdmission::Allow && path == kUiSocketPath) {
            auto socket = std::make_shared<PageSocket>(host, stream.release_socket());
            socket->accept(std::move(request));
            return;
        }
        Response res;
        if (admission == UiAdmission::Forbidden || upgrade) {
            res = makeResponse(request, http::status::forbidden, "text/plain; charset=utf-8", "Forbidden");
        } else if (request.method() != http::verb::get) {
            res = makeResponse(request, http::status::method_not_allowed, "text/plain; charset=utf-8",
                               "Method Not Allowed");
            res.set(http::field::allow, "GET");
        } else if (admission == UiAdmission::SetCookie) {
            // The secret leaves the address at once, so it is not kept in the
            // page's history or shown in its address.
            res = makeResponse(request, http::status::see_other, "text/plain; charset=utf-8", "");
            res.set(http::field::set_cookie, uiSecretCookie(host->identity));
            res.set(http::field::location, std::string(path));
        } else {
            res = serveFile(*host, request, path);
        }
        send(std::move(res));
    }

    void send(Response res) {
        res.set("Referrer-Policy", "no-referrer");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Cross-Origin-Resource-Policy", "same-origin");
        res.set(http::field::x_frame_options, "DENY");
        pending = std::make_shared<Response>(std::move(res));
        http::async_write(stream, *pending, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            bool close = self->pending->need_eof();
            self->pending.reset();
            if (ec) return;
            if (close) {
                beast::error_code ignored;
                self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }
};

void acceptNext(HostState* host) {
    host->acceptor.async_accept(host->ioc, [host](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !host->acceptor.is_open()) return;
        if (!ec) {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(host, std::move(socket))->read();
        }
        acceptNext(host);
    });
}

void runHost(HostState* host) {
    // A handler that throws must not end the host. The page's own message
    // handling catches for itself; what lands here stopped one connection's
    // handler midway, and what that handler was doing for its connection
    // (the next read, the rest of a write) is abandoned: an HTTP connection
    // closes as its session goes, the page socket reads nothing more.
    for (;;) {
        try {
            host->ioc.run();
            return;
        } catch (...) {
            logCaught("interface host",
                      "a connection's handler threw; its work in progress was abandoned, the host keeps serving");
        }
    }
}

}  // namespace

UiHostRun startUiHost(UiHostConfig config) {
    stopUiHost();
    UiHostRun run;
    try {
        auto secret = systemRandomBytes(kSecretBytes);
        if (!secret) {
            run.error = "no_random";
            return run;
        }
        auto host = std::make_shared<HostState>();
        host->config = std::move(config);
        auto folder = host->config.folder.empty() ? std::nullopt : finalPathOf(host->config.folder);
        if (folder) host->canonicalFolder = *folder;
        if (!folder) {
            run.error = "no_folder";
            return run;
        }
        beast::error_code ec;
        tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
        host->acceptor.open(endpoint.protocol(), ec);
        if (!ec) host->acceptor.bind(endpoint, ec);
        if (!ec) host->acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            run.error = "bind_failed";
            return run;
        }
        host->identity.port = host->acceptor.local_endpoint(ec).port();
        host->identity.secret = hexEncode(*secret);
        acceptNext(host.get());
        host->thread = std::thread([raw = host.get()] { runHost(raw); });
        run.ok = true;
        run.identity = host->identity;
        std::lock_guard lock(hostSlot().mutex);
        hostSlot().state = std::move(host);
    } catch (const std::exception&) {
        logCaught("interface host", "the host could not start");
        run.ok = false;
        run.error = "start_failed";
    }
    return run;
}

namespace {

// Ends one host: closes its page and every connection, joins its thread and
// waits for the page threads to let go of it.
void endHost(HostState& hostRef) {
    HostState* host = &hostRef;
    // Tell the page to go and give it a moment to answer (bounded), then
    // end every wait.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    net::post(host->ioc, [raw = host, closed] {
        beast::error_code ignored;
        raw->acceptor.close(ignored);
        if (raw->page) raw->page->close();
        closed->set_value();
    });
    done.wait_for(std::chrono::milliseconds(500));
    {
        std::unique_lock lock(host->pagesMutex);
        host->pagesDone.wait_for(lock, std::chrono::milliseconds(500), [&] { return host->pageThreads == 0; });
    }
    if (auto step = uiHostStopStepSeam().get()) step();
    host->ioc.stop();
    if (host->thread.joinable()) host->thread.join();
    // What is still connected is cut, and its threads let go of the host.
    std::vector<std::shared_ptr<PageSocket>> live;
    {
        std::lock_guard lock(host->pagesMutex);
        for (auto& weak : host->pages)
            if (auto page = weak.lock()) live.push_back(std::move(page));
    }
    for (auto& page : live) page->drop();
    live.clear();
    {
        std::unique_lock lock(host->pagesMutex);
        host->pagesDone.wait(lock, [&] { return host->pageThreads == 0; });
    }
    {
        std::lock_guard lock(host->currentMutex);
        host->current.reset();
    }
    host->page.reset();
    host->pageConnected = false;
}

// Hosts whose stop failed midway. Their thread may still run on their state
// (and is joinable: destroying it would end the program), so neither is ever
// destroyed; a later start makes a host of its own beside them.
void keepFailedHost(std::shared_ptr<HostState> host) noexcept {
    static std::mutex lock;
    static auto* kept = new std::vector<std::shared_ptr<HostState>>();
    try {
        std::lock_guard hold(lock);
        kept->push_back(std::move(host));
    } catch (...) {
        // No room even to keep it: the pointer alone is kept.
        (void)new (std::nothrow) std::shared_ptr<HostState>(std::move(host));
    }
}

}  // namespace

Seam<std::function<void()>>& uiHostStopStepSeam() {
    static Seam<std::function<void()>> seam;
    return seam;
}

void stopUiHost() {
    std::shared_ptr<HostState> host;
    {
        std::lock_guard lock(hostSlot().mutex);
        host = std::move(hostSlot().state);
    }
    if (!host) return;
    try {
        endHost(*host);
    } catch (...) {
        logCaught("interface host", "stopping the host failed midway (" + caughtExceptionText() +
                                        "); its thread and state are kept as they are");
        keepFailedHost(std::move(host));
    }
}

namespace {

bool sendToPage(std::string json, bool answer) {
    std::shared_ptr<HostState> host;
    {
        std::lock_guard lock(hostSlot().mutex);
        host = hostSlot().state;
    }
    if (!host) return false;
    std::shared_ptr<PageSocket> page;
    {
        std::lock_guard lock(host->currentMutex);
        page = host->current;
    }
    // Written from this thread when the socket is free: no hop to the host
    // thread on the way to the page.
    return page && page->send(kText, std::move(json), answer);
}

}  // namespace

bool uiHostSend(std::string json) { return sendToPage(std::move(json), false); }

bool uiHostReply(std::string json) { return sendToPage(std::move(json), true); }

bool uiHostPageConnected() {
    std::lock_guard lock(hostSlot().mutex);
    return hostSlot().state && hostSlot().state->pageConnected;
}

}  // namespace tamsel
