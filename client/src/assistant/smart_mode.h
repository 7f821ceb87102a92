#pragma once
// The assistant's process-wide state that the page reads and sets: the user's
// consent and the hold-to-talk and conversation flags.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "assistant/hold_combo.h"

namespace tamsel {

// Sets `consented` in the settings and saves them (the only writer of it);
// false when it was not saved (the settings file could not be read or
// written), and the settings are then as they were.
bool grantAssistantConsent();

// The process-wide hold-to-talk and conversation-mode state.
struct SmartMode {
    HoldComboWatcher hold;
    std::atomic<bool> armed{false};
    std::atomic<bool> busy{false};
    std::atomic<bool> conversation{false};
    std::atomic<bool> micMuted{false};
    std::atomic<bool> recording{false};
    std::atomic<bool> sendOnRelease{false};
    std::thread pushToTalkThread;
    std::thread conversationThread;
    std::mutex lock;  // the start and stop of the conversation thread

    // Registers the tools, starts the hold and Escape watch and the reminder
    // scheduler; false with "no_consent" (or "quitting") when refused.
    bool arm(const HoldCombo& combo, std::string& err);
    // Stops and joins everything arming started.
    void disarm();
    // The conversation loop's body.
    void alwaysOnLoop();
};
SmartMode& smartModeInstance();

void aiConvToggle();
bool aiConvOn();

}  // namespace tamsel
