// The page bridge's round trip (page message -> queue -> worker -> command ->
// sink) and its throughput, with a no-op command and with a real row.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>

#include "app/bridge.h"
#include "app/commands.h"

namespace {

using namespace tamsel;

// Counts replies and lets the benchmark thread wait for a given count.
struct ReplyCounter {
    // Guards count; the sink callback on the worker side and waitFor on the benchmark thread both
    // read or change it only under this lock.
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t count = 0;

    void install() {
        // The sink counts each reply under the lock, then wakes the waiter after releasing it, and
        // returns true for every reply; the reply's number and text are ignored, and the sink's
        // second member is left empty.
        setBridgeSink(BridgeSink{[this](double, const std::string&) {
                                     {
                                         std::lock_guard lock(m);
                                         ++count;
                                     }
                                     cv.notify_one();
                                     return true;
                                 },
                                 {}});
    }
    void waitFor(std::uint64_t target) {
        std::unique_lock lock(m);
        // The predicate is checked again after each wake-up, so a reply counted before the wait
        // starts, or a spurious wake-up, does not stall the benchmark.
        cv.wait(lock, [&] { return count >= target; });
    }
};

// With noOp, every call is answered with an empty string, so only the bridge's own cost is timed;
// otherwise the dispatcher already in place runs the real command.
void withBridge(bool noOp, const std::function<void()>& body) {
    if (noOp) {
        setBridgeDispatcher([](const std::string&, const std::vector<std::string>&) { return std::string(); });
    }
    startBridgeWorker();
    body();
    stopBridgeWorker();
    setBridgeDispatcher({});
    // Cleared last because the installed sink holds a pointer to a ReplyCounter on the caller's
    // stack, which goes away when the caller returns.
    setBridgeSink({});
}

void roundTrip(benchmark::State& state, bool noOp, const char* message) {
    ReplyCounter replies;
    replies.install();
    withBridge(noOp, [&] {
        std::uint64_t sent = 0;
        for (auto _ : state) {
            bridgeReceiveWebMessage(message);
            // Each iteration waits for its own reply (sent and count both start at 0 and step by
            // one), so the time is one full round trip and not just the enqueue.
            replies.waitFor(++sent);
        }
    });
    state.SetItemsProcessed(state.iterations());
}

void BM_PageRoundTripNoOp(benchmark::State& state) {
    roundTrip(state, true, R"({"__tq":1,"name":"noop","args":[]})");
}
void BM_PageRoundTripTableRow(benchmark::State& state) {
    roundTrip(state, false, R"({"__tq":1,"name":"buildInfo","args":[]})");
}

void BM_PageThroughputNoOp(benchmark::State& state) {
    const auto batch = static_cast<std::uint64_t>(state.range(0));
    ReplyCounter replies;
    replies.install();
    withBridge(true, [&] {
        std::uint64_t sent = 0;
        for (auto _ : state) {
            for (std::uint64_t i = 0; i < batch; ++i) {
                bridgeReceiveWebMessage(R"({"__tq":1,"name":"noop","args":["a","b"]})");
            }
            sent += batch;
            // Waiting once per batch lets the worker drain up to 1000 queued messages back to
            // back, so this figure is throughput rather than latency.
            replies.waitFor(sent);
        }
    });
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

void BM_SyncCallNoOp(benchmark::State& state) {
    withBridge(true, [&] {
        // No sink is installed here, because the synchronous call returns its reply directly.
        for (auto _ : state) benchmark::DoNotOptimize(callBridgeSync("noop", {"a"}));
    });
    state.SetItemsProcessed(state.iterations());
}

// No worker runs, so only the dispatcher's lookup and the command are timed on this thread; args
// is built once, outside the loop.
void BM_DispatchLastRow(benchmark::State& state) {
    std::vector<std::string> args{"{}"};
    for (auto _ : state) benchmark::DoNotOptimize(dispatchBridgeCall("sendDiag", args));
}

void BM_DispatchUnknownName(benchmark::State& state) {
    std::vector<std::string> args;
    for (auto _ : state) benchmark::DoNotOptimize(dispatchBridgeCall("noSuchCommand", args));
}

// Real time is used because the work runs on the worker thread, and the benchmark thread's CPU
// time would not include it.
BENCHMARK(BM_PageRoundTripNoOp)->UseRealTime();
BENCHMARK(BM_PageRoundTripTableRow)->UseRealTime();
BENCHMARK(BM_PageThroughputNoOp)->Arg(1000)->UseRealTime();
BENCHMARK(BM_SyncCallNoOp)->UseRealTime();
BENCHMARK(BM_DispatchLastRow);
BENCHMARK(BM_DispatchUnknownName);

}  // namespace

BENCHMARK_MAIN();
