#include <sys/statvfs.h>

#include <fstream>

#include "assistant/device_id.h"
#include "base/text.h"

namespace tamsel {

// The host build's stand-in: the machine id that systemd keeps, and the root
// file system's id in place of a volume serial.
std::string computeDeviceId() {
    std::optional<std::u16string> guid;
    std::ifstream in("/etc/machine-id");
    std::string line;
    if (in && std::getline(in, line) && !line.empty()) guid = utf8ToUtf16(line);
    std::optional<std::uint32_t> serial;
    struct statvfs fs {};
    if (statvfs("/", &fs) == 0) serial = static_cast<std::uint32_t>(fs.f_fsid);
    return formatDeviceId(guid ? std::optional<std::u16string_view>(*guid) : std::nullopt, serial);
}

}  // namespace tamsel
