#pragma once
// The page bridge: one FIFO queue of page commands and one worker thread that
// runs them, with replies and events handed to a sink.
//
// Portable: the worker, the queue and the message parsing hold no Windows
// types. The shell installs a sink that hands replies and events straight to
// the interface host; the tests install their own.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamsel {

struct BridgeSink {
    // A finished page call: {"__tq": id, "result": result} for the page.
    // Returns false when it could not be delivered (the reply is dropped).
    std::function<bool(double id, const std::string& result)> reply;
    // A pushed event, already serialised compactly ({"__tqev": ...}).
    std::function<bool(const std::string& eventJson)> event;
};

// Installs the sink (thread-safe; an empty sink drops everything).
void setBridgeSink(BridgeSink sink);

// One page call as a web message carries it.
struct BridgeMessage {
    double id = 0;
    std::string name;
    std::vector<std::string> args;  // an argument that is not a string reads as ""
};

// The call in a web message; nullopt for a malformed one (not JSON, or an id
// that is not a number). A message that is JSON but names nothing reads as a
// call without a name.
std::optional<BridgeMessage> readBridgeMessage(std::string_view json);

// A web message from the page, as JSON text (UI thread). Queues a job or drops
// a malformed message silently; a command whose row answers at once runs here
// and its reply goes to the sink without waiting for the worker. A message
// that would take the page's queued jobs past kBridgeQueueBytes is refused
// at once with kQueueFullResult, and nothing queued changes. True when the
// message was queued: its reply will come from the worker, most often within
// microseconds when the worker is free.
bool bridgeReceiveWebMessage(std::string_view json);

// The page connection changed: a page connected (taking the place of any
// other) or the connected one went away. Jobs still queued for an earlier
// page are dropped unrun, and the reply of one still running is dropped: the
// page that asked is gone.
void bridgePageChanged();

// The bytes the page's queued jobs may hold (names and arguments), in all.
inline constexpr std::size_t kBridgeQueueBytes = std::size_t{64} << 20;
inline constexpr std::string_view kQueueFullResult = R"({"error":"queue_full"})";

// Starts the worker thread (a COM single-threaded apartment on Windows).
void startBridgeWorker();
// Sets the stop flag, wakes the worker, releases waiting synchronous callers
// with "" and waits for the worker to end (bounded by the running command).
void stopBridgeWorker();
// The same, waiting at most limit. False when the running command has not
// ended by then: the worker is left to finish it and end on its own, so
// whatever that command uses must stay as it is (the program then ends its
// process without tearing anything down). Then stillRunning, when given,
// receives the name of that command.
bool stopBridgeWorkerWithin(std::chrono::milliseconds limit, std::string* stillRunning = nullptr);

// Runs one command on the worker and waits for it (at most 600 s). Called by
// the assistant's threads; on the worker itself it runs inline.
std::string callBridgeSync(const std::string& name, const std::vector<std::string>& args);

// Pushes {"__tqev": ...} to the page through the sink.
void postPageEvent(const nlohmann::json& event);

// The script injected at the top of every page (embedded from bridge.js).
std::string_view bridgeScriptText();

// The reply message for the page, {"__tq":id,"result":result}, compact, with
// the id written as a floating-point number (7.0) and invalid UTF-8 in the
// result replaced; never throws. Sinks use it to build what they post.
std::string bridgeReplyJson(double id, std::string_view result);

// Runs one command on the worker; the default is answerBridgeCall, whose
// event, when the row has one, goes to the sink before the reply. Tests and
// benchmarks install their own; an empty function restores the default.
using BridgeDispatcher =
    std::function<std::string(const std::string& name, const std::vector<std::string>& args)>;
void setBridgeDispatcher(BridgeDispatcher dispatcher);

// How long callBridgeSync waits (600 s unless a test shortens it).
inline constexpr std::chrono::milliseconds kBridgeSyncTimeout{600'000};
void setBridgeSyncTimeout(std::chrono::milliseconds timeout);

// The reply to a command whose handler threw.
inline constexpr std::string_view kNativeExceptionResult = R"({"error":"native_exception"})";

// True on the bridge worker thread.
bool onBridgeWorker();

// Jobs waiting in the queue (not counting the one running).
std::size_t bridgeQueueLength();

}  // namespace tamsel
