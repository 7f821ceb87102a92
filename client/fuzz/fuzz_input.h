#pragma once
// Splitting one fuzz input into the pieces a target hands its readers: a
// choosing byte, and lines.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {

struct Input {
    std::string_view rest;

    // The next byte (0 once the input is used up).
    std::uint8_t byte() {
        if (rest.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
        return b;
    }
    // Up to the next line feed (not included); the rest when there is none.
    std::string_view line() {
        const std::size_t nl = rest.find('\n');
        const std::string_view out = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        return out;
    }
    std::vector<std::string_view> lines(std::size_t most) {
        std::vector<std::string_view> out;
        while (!rest.empty() && out.size() < most) out.push_back(line());
        return out;
    }
};

inline Input input(const std::uint8_t* data, std::size_t size) {
    return {std::string_view(reinterpret_cast<const char*>(data), size)};
}

}  // namespace fuzz
