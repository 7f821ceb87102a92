#include "assistant/smart_mode.h"

#include "base/settings.h"

namespace tamsel {

bool grantAssistantConsent() {
    return updateAssistantSettings([](AssistantSettings& s) {
               s.consented = true;
               return true;
           }) == StoreWrite::Saved;
}

SmartMode& smartModeInstance() {
    // Never destroyed: a detached task may still clear `busy` during exit.
    static SmartMode* instance = new SmartMode;
    return *instance;
}

bool aiConvOn() { return smartModeInstance().conversation.load(); }

}  // namespace tamsel
