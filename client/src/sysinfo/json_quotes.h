#pragma once
#include <string>
#include <string_view>

namespace tamsel {

// A name (adapter, processor, reason) fit to stand between double quotes in
// the hand-built replies of this subsystem: quote and backslash get a
// backslash, every control byte is written as \u00XX so the reply stays JSON.
std::string jsonEscapeQuotes(std::string_view text);

}  // namespace tamsel
