// libFuzzer target: the settings file as the program reads it at start. Any
// bytes load without throwing, the page's view is JSON, and what was loaded
// saves and loads back the same. The token goes through the protection path
// (a stand-in for the platform's, which refuses blobs it did not make): the
// file holds it only protected, and it loads back as it was set.
#include <algorithm>

#include "base/settings.h"
#include "base/text.h"
#include "state_fuzz.h"

namespace {

std::optional<std::string> standInProtect(std::string_view bytes) {
    std::string blob = "P" + std::string(bytes);
    std::reverse(blob.begin() + 1, blob.end());
    for (char& c : blob) c = static_cast<char>(c ^ 0x5A);
    return blob;
}

std::optional<std::string> standInUnprotect(std::string_view blob) {
    std::string plain(blob);
    for (char& c : plain) c = static_cast<char>(c ^ 0x5A);
    if (plain.empty() || plain[0] != 'P') return std::nullopt;
    std::reverse(plain.begin() + 1, plain.end());
    return plain.substr(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel;
    static const bool installed = [] {
        setSecretBackend({standInProtect, standInUnprotect});
        return true;
    }();
    (void)installed;
    fuzz::putStateFile("assistant_settings.json", data, size);
    if (!fuzz::storeTakes(data, size)) {
        fuzz::check(updateAssistantSettings([](AssistantSettings&) { return true; }) == StoreWrite::Unreadable);
        fuzz::check(settingSet("auto_update", "1") != 0);
        fuzz::checkUntouched("assistant_settings.json", data, size);
        return 0;
    }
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

    // A token taken from the input: stored protected, read back the same.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string token = makeValidUtf8(text.substr(0, std::min<std::size_t>(text.find('\n'), 200)));
    if (settingSet("auth_token", token) == 0) {
        const nlohmann::json file = fuzz::parsedReply(fuzz::stateFileText("assistant_settings.json"));
        const std::string stored = jsonString(file, "auth_token", "?");
        fuzz::check(token.empty() ? stored.empty() : stored.rfind("dpapi:", 0) == 0);
        fuzz::check(unprotectSecret(stored) == token && loadAssistantSettings().auth_token == token);
        fuzz::check(fuzz::parsedReply(getSettings())["auth_token"] == token);
    }
    return 0;
}
