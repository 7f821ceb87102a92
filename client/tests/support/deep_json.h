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
    std::string out(static_cast<std::size_t>(levels), '[');
    out.append(static_cast<std::size_t>(levels), ']');
    return out;
}

// An object whose member `key` nests so that the whole text is `levels` deep.
inline std::string objectNesting(const std::string& key, int levels) {
    std::string out = "{\"";
    out.append(key).append("\":").append(nestedArrays(levels - 1)).append("}");
    return out;
}

}  // namespace tamsel::test
