#pragma once
// How the assistant compares what the user or the service said with its own
// word lists: ASCII letters folded to lower case (other bytes as they are),
// plain substring search.
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/text.h"

namespace tamsel {

inline bool containsText(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

inline bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto p : parts)
        if (containsText(text, p)) return true;
    return false;
}

}  // namespace tamsel
