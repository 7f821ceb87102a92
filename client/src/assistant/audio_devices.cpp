#include "assistant/audio_devices.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tamsel {

std::string playbackDeviceList(unsigned count, const std::function<std::optional<std::string>(unsigned)>& nameOf) {
    nlohmann::json list = nlohmann::json::array();
    for (unsigned i = 0; i < count; ++i) {
        // The id is the device's number, which spk_device stores: a device
        // left out must not shift the numbers of those after it.
        std::optional<std::string> name = nameOf(i);
        if (!name) continue;
        list.push_back({{"id", std::to_string(i)}, {"name", *name}});
    }
    return dumpCompact(list);
}

}  // namespace tamsel
