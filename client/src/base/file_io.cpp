/*
 * Converts between UTF-8 text and paths, compares paths by whole components, spots Windows device
 * names and reads whole files; no call shares state with another.
 */
#include "base/file_io.h"

#include <fstream>
#include <iterator>

#include "base/text.h"

namespace tamsel {

// Going through std::u8string makes the bytes be read as UTF-8 on both builds, not in the local
// narrow code page.
std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool isStrictlyInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    auto f = folder.begin();
    auto p = path.begin();
    // Walks both paths one component at a time: with folder C:\a, C:\a\b is inside, while C:\ab (a
    // different component) and C:\a itself (nothing left after the folder) are not.
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end() && !p->empty();
}

bool isDeviceName(std::string_view segment) {
    // Only the part before the first dot counts, trimmed of spaces and tabs, so "nul .txt"
    // matches.
    std::string_view base = segment.substr(0, segment.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.remove_suffix(1);
    while (!base.empty() && (base.front() == ' ' || base.front() == '\t')) base.remove_prefix(1);
    for (std::string_view d : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (equalsNoCaseAscii(base, d)) return true;
    if (base.size() >= 4 && (equalsNoCaseAscii(base.substr(0, 3), "com") || equalsNoCaseAscii(base.substr(0, 3), "lpt"))) {
        std::string_view tail = base.substr(3);
        if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
        // Superscript one, two and three count as digits here too.
        if (tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3") return true;
    }
    return false;
}

bool readWholeFile(const std::filesystem::path& path, std::string& bytes) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return false;
        // On any failure bytes is left as it was.
        bytes = std::move(data);
        return true;
    } catch (const std::exception&) {  // the stream buffer throws on some read errors
        return false;
    }
}

}  // namespace tamsel
