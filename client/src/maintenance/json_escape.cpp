#include "maintenance/json_escape.h"

#include "base/text.h"

namespace tamsel {

std::string jsonEscape(std::string_view utf8) {
    return escapeJsonString(utf8, [](unsigned char c) {
        return c == '\t' || c == '\n' || c == '\r' ? ControlByte::Blank : ControlByte::Unicode;
    });
}

}  // namespace tamsel
