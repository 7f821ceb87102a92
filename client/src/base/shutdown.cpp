/*
 * Holds one process-wide quit flag, created on first use, that requestShutdown sets,
 * clearShutdownRequest resets and shutdownRequested reads.
 */
#include "base/shutdown.h"

#include <atomic>

namespace tamsel {
namespace {

std::atomic<bool>& shutdownFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace

void requestShutdown() { shutdownFlag().store(true); }
bool shutdownRequested() { return shutdownFlag().load(std::memory_order_relaxed); }
void clearShutdownRequest() { shutdownFlag().store(false); }

}  // namespace tamsel
