#pragma once
// The edge glow: a soft pulsing border around the monitor under the pointer
// while the assistant listens or works, with a "Listening…" pill while it
// listens. Its window lives on a thread of its own that takes commands as
// thread messages; the page sets its tint.
#include <atomic>
#include <cstdint>

namespace tamsel {

// Thread messages of the glow thread.
inline constexpr std::uint32_t kEdgeGlowShow = 0x8001;  // wParam 1: with the pill
inline constexpr std::uint32_t kEdgeGlowHide = 0x8002;
inline constexpr std::uint32_t kEdgeGlowRepaint = 0x8003;

// Process-wide and never destroyed: the glow thread is detached and reads it
// until the process ends.
struct EdgeGlowState {
    std::atomic<int> tint{0};
    std::atomic<bool> started{false};        // the thread was started
    std::atomic<bool> threadRunning{false};  // the thread has its message queue
    std::atomic<bool> threadFailed{false};   // the thread could not start
    std::atomic<std::uint32_t> threadId{0};
};
EdgeGlowState& edgeGlowState();
// Stores the tint clamped to 0..2 and asks a running glow thread to repaint.
void setEdgeGlowTint(std::int64_t tint);
// Posts the repaint message to the glow thread (Windows); nothing on the host
// build.
void requestEdgeGlowRepaint();

}  // namespace tamsel
