/*
 * Scans the text once for bracket depth, skipping string contents and escaped characters. Only
 * text within the limit reaches nlohmann's non-throwing parse, so both parsers give a discarded
 * value for text that nests too deep or is not JSON.
 */
#include "base/json_read.h"

namespace tamsel {

bool jsonNestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            // With limit 64, the 65th open bracket returns false at once; closers are not matched,
            // so depth may go negative.
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') --depth;
    }
    return true;
}

nlohmann::json parseJson(std::string_view text) {
    if (!jsonNestingWithin(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

nlohmann::ordered_json parseOrderedJson(std::string_view text) {
    if (!jsonNestingWithin(text)) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace tamsel
