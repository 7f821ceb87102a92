#pragma once
// JSON text nested deeper than any reader takes: what a damaged or hostile
// file or reply holds. Every reader refuses it as it refuses text that is not
// JSON; copying or printing it level by level would overflow the stack.
#include <string>

namespace tamsel::test {

// One level past the limit, and deep enough to overflow a thread's stack.
inline constexpr int kTooDeepLevels[] = {65, 8000};

// `levels` arrays, one inside the other.
inline std::string nestedArrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// An object whose member `key` nests so that the whole text is `levels` deep.
inline std::string objectNesting(const std::string& key, int levels) {
    return "{\"" + key + "\":" + nestedArrays(levels - 1) + "}";
}

}  // namespace tamsel::test
