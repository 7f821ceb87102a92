/*
 * Records the user's consent; true only when the settings store reports the change saved.
 */
#include "assistant/smart_mode.h"

#include "base/settings.h"

namespace tamsel {

bool grantAssistantConsent() {
    return updateAssistantSettings([](AssistantSettings& s) {
               s.consented = true;
               return true;
           }) == StoreWrite::Saved;
}

}  // namespace tamsel
