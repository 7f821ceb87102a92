#pragma once
// The assistant's process-wide controller flags that the page, the listening
// loops and the voice task read and set: consent, hold-to-talk, conversation
// mode, and the one voice task that may run at a time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assistant/hold_combo.h"

namespace tamsel {

// Sets `consented` in the settings and saves them (the only writer of it);
// false when it was not saved (the settings file could not be read or
// written), and the settings are then as they were.
bool grantAssistantConsent();

// The process-wide controller. Never destroyed: detached workers, players and
// speech threads may still read it while the process exits.
struct SmartMode {
    HoldComboWatcher hold;
    std::atomic<bool> armed{false};
    std::atomic<bool> busy{false};          // a voice task runs
    std::atomic<bool> conversation{false};  // conversation mode is on
    std::atomic<bool> micMuted{false};      // muted from the status HUD in conversation mode
    std::atomic<bool> recording{false};     // push-to-talk records
    std::atomic<bool> sendOnRelease{false}; // the recording is sent when it ends
    std::thread pushToTalkThread;
    std::thread conversationThread;
    std::mutex lock;                        // serialises starting and stopping the conversation thread

    // Registers the tools, starts the hold and Escape watch and the reminder
    // scheduler; false with "no_consent" (or "quitting") when refused.
    bool arm(const HoldCombo& combo, std::string& err);
    // Stops and joins everything arming started.
    void disarm();
    // The conversation loop's body.
    void alwaysOnLoop();

    // Hands one finished WAV clip to a voice task and returns at once. A clip
    // under 8000 bytes is dropped (push-to-talk shows "idle"); a clip that
    // comes while a task runs is dropped silently. When the task's thread
    // cannot start, `busy` clears and the state ends in "done" with the
    // detail "no_thread".
    void runVoiceTask(std::vector<std::uint8_t> wav, bool conversation);
};
SmartMode& smartModeInstance();

// The smallest clip a voice task takes.
inline constexpr std::size_t kMinVoiceClipBytes = 8000;

void aiConvToggle();
bool aiConvOn();

}  // namespace tamsel
