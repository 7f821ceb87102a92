#pragma once
// The application's side of the assistant's tool hooks: each hook runs a page
// command through the bridge queue (so assistant actions stay ordered with
// the page's own) and words the reply as one short sentence.
#include <functional>
#include <string>
#include <vector>

#include "agent/tools.h"

namespace tamsel {

// Runs one page command and returns its reply text: callBridgeSync in the
// program, a fake in tests.
using BridgeCall = std::function<std::string(const std::string& name, const std::vector<std::string>& args)>;

// The category list a full cleanup asks for: never the Recycle Bin, which
// holds what the user sent there to be able to restore it.
inline constexpr const char* kAllCleanupCategories = "temp,brow,thumb,wu,shad";

// The wording of each reply; "" means the operation failed.
std::string wordQuickScan(const std::string& reply);
std::string wordCleanup(const std::string& reply);
std::string wordOptimize(const std::string& reply, bool aggressive);
std::string wordStartupTrim(const std::string& reply);
std::string wordPreset(const std::string& reply, const std::string& name);

// The generic hook's call: any page command, except that a write of a
// permission setting is refused ("2") and "getSettings" answers without the
// account token.
std::string callForAssistant(const BridgeCall& run, const std::string& name, const std::vector<std::string>& args);

// The seven hooks over a bridge call.
AppToolHooks makeAppToolHooks(BridgeCall run);

// Builds the hooks over callBridgeSync and hands them to the tool runtime,
// and has every saved setting told to the assistant. Called once at
// start-up, before the assistant is armed.
void wireAssistantToApp();

}  // namespace tamsel
