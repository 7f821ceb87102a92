#pragma once
// The assistant's process-wide state that the page reads and sets: the user's
// consent and the hold-to-talk and conversation flags.
#include <atomic>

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

}  // namespace tamsel
