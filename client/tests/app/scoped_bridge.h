#pragma once
// Process-wide state of the page bridge and the shell, set for one scope and
// undone at its end even when an assertion leaves the test early: a worker
// left running is a joinable thread in a static (std::terminate at exit), and
// a hook left in place calls into a test that is gone.
#include "agent/tools.h"
#include "app/bridge.h"
#include "base/page_command.h"
#include "base/settings.h"
#include "support/scoped_setting.h"

namespace tamsel::test {

// Declare the sink and the dispatcher before the worker: the worker stops
// first, while what it calls is still there.
using ScopedBridgeSink = ScopedSetting<BridgeSink, setBridgeSink>;
using ScopedBridgeDispatcher = ScopedSetting<BridgeDispatcher, setBridgeDispatcher>;
using ScopedShellHooks = ScopedSetting<ShellCommandHooks, setShellCommandHooks>;

// The assistant's hooks into the program, as the code under test wires them.
// What wireAssistantToApp installs, removed at the scope's end: the tool
// hooks and the assistant's following of saved settings.
struct ScopedAppToolHooks {
    ScopedAppToolHooks() = default;
    ~ScopedAppToolHooks() {
        setAppToolHooks({});
        setSettingChangedHandler({});
    }
    ScopedAppToolHooks(const ScopedAppToolHooks&) = delete;
    ScopedAppToolHooks& operator=(const ScopedAppToolHooks&) = delete;
};

struct ScopedBridgeWorker {
    ScopedBridgeWorker() { startBridgeWorker(); }
    ~ScopedBridgeWorker() { stopBridgeWorker(); }
    ScopedBridgeWorker(const ScopedBridgeWorker&) = delete;
    ScopedBridgeWorker& operator=(const ScopedBridgeWorker&) = delete;
};

}  // namespace tamsel::test
