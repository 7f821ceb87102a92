// libFuzzer target: the settings file as the program reads it at start. Any
// bytes load without throwing, the page's view is JSON, and what was loaded
// saves and loads back the same.
#include "base/settings.h"
#include "base/text.h"
#include "state_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    fuzz::putStateFile("assistant_settings.json", data, size);
    AssistantSettings loaded = loadAssistantSettings();
    fuzz::check(fuzz::parsedReply(getSettings()).is_object());
    // Saved as loaded; a file that did not parse is moved aside first.
    fuzz::check(updateAssistantSettings([](AssistantSettings&) { return true; }) == StoreWrite::Saved);
    AssistantSettings again = loadAssistantSettings();
    fuzz::check(settingsToJson(again) == settingsToJson(loaded));
    // A page key set after such a load is kept, and the rest stays as loaded.
    if (settingSet("auto_update", "1") == 0) {
        AssistantSettings changed = loadAssistantSettings();
        changed.page_keys.erase("auto_update");
        again.page_keys.erase("auto_update");
        fuzz::check(settingsToJson(changed) == settingsToJson(again));
    }
    return 0;
}
