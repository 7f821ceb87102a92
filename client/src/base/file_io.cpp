#include "base/file_io.h"

#include <fstream>

namespace tamsel {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool readWholeFile(const std::filesystem::path& path, std::string& bytes) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return false;
        bytes = std::move(data);
        return true;
    } catch (const std::exception&) {  // the stream buffer throws on some read errors
        return false;
    }
}

}  // namespace tamsel
