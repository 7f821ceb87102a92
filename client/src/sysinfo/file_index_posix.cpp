#include <chrono>

#include "sysinfo/file_search.h"

namespace tamsel {

// The host has no drives to index: builds find nothing and hits have no file
// data. Tests and the benchmark install their own.
SearchPlatform platformSearch() {
    SearchPlatform p;
    p.fixedDrives = [] { return std::vector<std::u16string>{}; };
    p.buildDrive = [](const std::u16string&, DriveIndex&, std::string& error) {
        error = "open_failed";
        return false;
    };
    p.fileStat = [](const std::u16string&, FileStat&) { return false; };
    p.steadyMs = [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    };
    return p;
}

}  // namespace tamsel
