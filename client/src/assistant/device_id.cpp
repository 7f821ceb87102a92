/*
 * Builds the device id text from an optional GUID and an optional volume serial, and computes the
 * platform's id once per run.
 */
#include "assistant/device_id.h"

namespace tamsel {

std::string formatDeviceId(std::optional<std::u16string_view> guid,
                           std::optional<std::uint32_t> volumeSerial) {
    std::string id;
    if (guid) {
        for (char16_t c : *guid) {
            if (c == 0) break;
            // Example: GUID u"ab" with serial 1234 gives "ab-1234"; no GUID with serial 1234 gives
            // "-1234".
            id += static_cast<char>(c & 0xFF);
        }
    }
    if (volumeSerial) {
        id += '-';
        id += std::to_string(*volumeSerial);
    }
    return id;
}

std::string assistantDeviceId() {
    // A function-local static, so computeDeviceId runs once and every later call returns the same
    // text.
    static const std::string id = computeDeviceId();
    return id;
}

}  // namespace tamsel
