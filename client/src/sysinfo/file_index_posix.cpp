#include <chrono>

#include "sysinfo/file_search.h"

namespace tamsel {

// The host has no CharLowerW; this fixed table covers the scripts the tests
// and benchmarks use (Latin-1, Latin Extended-A, Greek, Cyrillic, full-width
// Latin) plus the two signs that lower to ASCII letters.
char16_t platformLowerChar(char16_t c) {
    const auto plus = [c](int d) { return static_cast<char16_t>(c + d); };
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return plus(32);
    if (c == 0x130) return u'i';
    if (c == 0x178) return 0xFF;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? plus(1) : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? plus(1) : c;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return plus(32);
    if (c >= 0x410 && c <= 0x42F) return plus(32);
    if (c >= 0x400 && c <= 0x40F) return plus(80);
    if (c >= 0xFF21 && c <= 0xFF3A) return plus(32);
    if (c == 0x212A) return u'k';
    if (c == 0x212B) return 0xE5;
    return c;
}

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
