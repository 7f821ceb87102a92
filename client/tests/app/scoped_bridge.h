#pragma once
// Process-wide state of the page bridge and the shell, set for one scope and
// undone at its end even when an assertion leaves the test early: a worker
// left running is a joinable thread in a static (std::terminate at exit), and
// a hook left in place calls into a test that is gone.
#include <utility>

#include "agent/tools.h"
#include "app/bridge.h"
#include "base/page_command.h"

namespace tamsel::test {

// Declare the sink and the dispatcher before the worker: the worker stops
// first, while what it calls is still there.
struct ScopedBridgeSink {
    explicit ScopedBridgeSink(BridgeSink sink) { setBridgeSink(std::move(sink)); }
    ~ScopedBridgeSink() { setBridgeSink({}); }
    ScopedBridgeSink(const ScopedBridgeSink&) = delete;
    ScopedBridgeSink& operator=(const ScopedBridgeSink&) = delete;
};

struct ScopedBridgeDispatcher {
    explicit ScopedBridgeDispatcher(BridgeDispatcher dispatcher) { setBridgeDispatcher(std::move(dispatcher)); }
    ~ScopedBridgeDispatcher() { setBridgeDispatcher({}); }
    ScopedBridgeDispatcher(const ScopedBridgeDispatcher&) = delete;
    ScopedBridgeDispatcher& operator=(const ScopedBridgeDispatcher&) = delete;
};

struct ScopedBridgeWorker {
    ScopedBridgeWorker() { startBridgeWorker(); }
    ~ScopedBridgeWorker() { stopBridgeWorker(); }
    ScopedBridgeWorker(const ScopedBridgeWorker&) = delete;
    ScopedBridgeWorker& operator=(const ScopedBridgeWorker&) = delete;
};

struct ScopedShellHooks {
    explicit ScopedShellHooks(ShellCommandHooks hooks) { setShellCommandHooks(std::move(hooks)); }
    ~ScopedShellHooks() { setShellCommandHooks({}); }
    ScopedShellHooks(const ScopedShellHooks&) = delete;
    ScopedShellHooks& operator=(const ScopedShellHooks&) = delete;
};

// The assistant's hooks into the program, as wired for the scope.
struct ScopedAppToolHooks {
    ScopedAppToolHooks() = default;
    ~ScopedAppToolHooks() { setAppToolHooks({}); }
    ScopedAppToolHooks(const ScopedAppToolHooks&) = delete;
    ScopedAppToolHooks& operator=(const ScopedAppToolHooks&) = delete;
};

}  // namespace tamsel::test
