#pragma once
// What the application shell and the page commands call on the assistant.
//
// Consent, the smart-mode flags and the edge-glow tint are complete here;
// history and sign-in live in their own files. The live session, arming,
// audio device lists and the diagnostics upload belong to the assistant's own
// subsystems; until those are built the functions below answer as "nothing
// there": no session runs, arming is refused with "unavailable", lists and
// texts are empty.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "assistant/google_signin.h"  // googleSignIn, googleReady
#include "assistant/history.h"        // aiHistory, aiHistoryClear, aiHistoryDelete

namespace tamsel {

// Sets `consented` in the settings and saves them (the only writer of it).
void grantAssistantConsent();

// Starts the live voice conversation on a thread of its own; returns at once.
void startLiveSessionAsync();
// Ends the live session when one runs and joins its thread.
void stopLiveSession();
bool aiRunning();
// The live session's last error text; empty when none.
std::string aiLastError();

inline constexpr std::size_t kAiArmErrorSize = 64;
// Arms hold-to-talk ("win+alt"; combination is not used). 0 on success;
// otherwise non-zero with a short zero-terminated code in errorBuffer, which
// holds kAiArmErrorSize bytes.
int aiArm(const char* combination, char* errorBuffer);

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

// Active capture / playback devices as JSON text.
std::string audioInputs();
std::string audioOutputs();

// Sends the page's diagnostics report: 0 sent, 2 sending failed, 1 nothing sent.
int sendDiag(const std::string& report);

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
