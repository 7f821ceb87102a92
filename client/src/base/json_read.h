#pragma once
// The one reader of JSON that comes from outside the program: state files,
// skill files, the service's replies and the page's messages. Copying,
// comparing or printing a value recurses once per level of nesting, so a
// value nested a few thousand levels deep would overflow the stack of
// whichever thread touched it next; such text is refused before it is parsed,
// exactly as text that is not JSON is.
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamsel {

// Far deeper than any file or reply of ours, far shallower than a stack.
constexpr int kJsonMaxNesting = 64;

// False when arrays and objects in text nest deeper than limit (brackets
// inside strings do not count). Malformed text may still pass: this only
// bounds what the parser is given.
bool jsonNestingWithin(std::string_view text, int limit = kJsonMaxNesting);

// text as one JSON value; a discarded value when it is not JSON or nests
// deeper than kJsonMaxNesting. Never throws.
nlohmann::json parseJson(std::string_view text);
nlohmann::ordered_json parseOrderedJson(std::string_view text);

}  // namespace tamsel
