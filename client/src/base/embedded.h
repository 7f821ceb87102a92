#pragma once
#include <cstddef>
#include <string_view>

namespace tamsel {

// One file compiled into the program (see cmake/Embed.cmake).
struct EmbeddedFile {
    const char* name;  // relative path with forward slashes, e.g. "assets/logo.png"
    const char* data;
    std::size_t size;
    std::string_view bytes() const { return {data, size}; }
};

}  // namespace tamsel
