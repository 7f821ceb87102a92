#include "base/clock.h"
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
    p.steadyMs = steadyMilliseconds;
    return p;
}

}  // namespace tamsel
