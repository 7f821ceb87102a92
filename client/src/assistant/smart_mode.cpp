#include "assistant/smart_mode.h"

#include "base/settings.h"

namespace tamsel {

bool grantAssistantConsent() {
    return updateAssistantSettings([](AssistantSettings& s) {
               s.consented = true;
               return true;
           }) == StoreWrite::Saved;
}

bool screenMicAllowed(const AssistantSettings& settings) {
    auto it = settings.page_keys.find("screen_mic_consent");
    if (it == settings.page_keys.end()) return settings.consented;
    return settingTruth(it->second);
}

bool screenMicAllowed() { return screenMicAllowed(loadAssistantSettings()); }

}  // namespace tamsel
