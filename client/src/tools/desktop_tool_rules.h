#pragma once
// What the desktop tools' files share inside the tools folder: the ports of
// the current call and the argument checks that keep bad input from acting.
#include <initializer_list>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools.h"
#include "tools/desktop_tools.h"

namespace tamsel::desktop_rules {

// The ports for one call: the tests' when installed, else this machine's.
DesktopPort ports();

ToolResult succeeded(std::string detail, bool screenChanged = false);
// A tool whose port is missing: "not available on this system".
ToolResult unavailable();

// text: valid UTF-8; line: that and no control bytes (a path, a name, a
// command); typed: text whose only control bytes are tab, line feed and
// carriage return (what a keyboard types).
enum class ArgKind { text, line, typed, integer, boolean };
struct ArgRule {
    const char* key;
    ArgKind kind;
};

// A failed result naming the first key of the wrong type or form; none when
// every present key is well formed (null arguments count as none given).
std::optional<ToolResult> badArguments(const nlohmann::json& args, std::initializer_list<ArgRule> rules);

}  // namespace tamsel::desktop_rules
