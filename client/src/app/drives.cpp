#include "app/drives.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tamsel {

// Both replies round the same way (half up, whole binary gigabytes), so the
// home screen and the drive list never disagree about one drive.
std::string formatDiskFree(const std::optional<DriveSpace>& space) {
    if (!space) return R"({"freeGB":null,"totalGB":null})";
    return "{\"freeGB\":" + std::to_string(roundedGiB(space->freeBytes)) +
           ",\"totalGB\":" + std::to_string(roundedGiB(space->totalBytes)) + "}";
}

std::string formatDriveList(const std::vector<DriveRow>& drives) {
    std::string out = "[";
    for (std::size_t i = 0; i < drives.size(); ++i) {
        if (i) out += ",";
        nlohmann::json row = {{"freeGB", roundedGiB(drives[i].space.freeBytes)},
                              {"label", drives[i].label},
                              {"path", drives[i].path},
                              {"totalGB", roundedGiB(drives[i].space.totalBytes)}};
        out += dumpCompact(row);
    }
    return out + "]";
}

}  // namespace tamsel
