#pragma once
// The assistant's process-wide state that the page reads and sets: the user's
// consent, the hold-to-talk and conversation flags, and the edge glow's tint.
#include <atomic>
#include <cstdint>

namespace tamsel {

// Sets `consented` in the settings and saves them (the only writer of it);
// false when it was not saved (the settings file could not be read or
// written), and the settings are then as they were.
bool grantAssistantConsent();

// The process-wide hold-to-talk and conversation-mode state.
struct SmartMode {
    std::atomic<bool> armed{false};
    std::atomic<bool> conversation{false};
    // Stops conversation mode and the hold-combination watch.
    void disarm();
};
SmartMode& smartModeInstance();

void aiConvToggle();
bool aiConvOn();

// The edge glow's tint (0..2), read by the glow thread when it paints.
struct EdgeGlowState {
    std::atomic<int> tint{0};
    std::atomic<bool> threadRunning{false};
    std::atomic<std::uint32_t> threadId{0};
};
EdgeGlowState& edgeGlowState();
// Stores the tint clamped to 0..2 and asks a running glow thread to repaint.
void setEdgeGlowTint(std::int64_t tint);
// Posts the repaint message (0x8003) to the glow thread (Windows); nothing on
// the host build.
void requestEdgeGlowRepaint();

}  // namespace tamsel
