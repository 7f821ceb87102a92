#pragma once
// What the desktop tools' files share inside the tools folder: the ports of
// the current call and the argument checks that keep bad input from acting.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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

bool isAsciiAlnum(unsigned char c);
// A string argument lower-cased; def when it is missing or not a string.
std::string lowerArg(const nlohmann::json& args, const char* key, const std::string& def);

// Arguments of a fixed set of values, each read by one function for the
// handler, its question and its refusal alike; none for a word the tool does
// not know. The refusals name what the tool can do.
enum class VolumeAction { set, mute, unmute, up, down };
std::optional<VolumeAction> volumeActionArg(const nlohmann::json& args);  // "action", default set
inline constexpr const char* kVolumeRefusal = "I can set the volume, turn it up or down, or mute or unmute the sound";
std::optional<MediaCommand> mediaCommandArg(const nlohmann::json& args);  // "action", default playpause
inline constexpr const char* kMediaRefusal =
    "I can play, pause, skip to the next or previous track, or stop what's playing";
enum class MusicApp { spotify, youtube };
std::optional<MusicApp> musicAppArg(const nlohmann::json& args);  // "app", default spotify
inline constexpr const char* kMusicAppRefusal = "I can play music on Spotify or YouTube";
ArgChoice volumeActionChoice();
ArgChoice mediaCommandChoice();
ArgChoice musicAppChoice();

// The handlers, by family, for the one table in desktop_tools.cpp.
// Sound, media, settings, lock, meeting mode (desktop_tools_system.cpp).
ToolResult sysVolumeToolRun(const nlohmann::json& args);
ToolResult sysMediaToolRun(const nlohmann::json& args);
ToolResult musicPlayToolRun(const nlohmann::json& args);
ToolResult sysSettingToolRun(const nlohmann::json& args);
ToolResult sysLockToolRun(const nlohmann::json& args);
ToolResult sysMeetingModeToolRun(const nlohmann::json& args);
// The web (desktop_tools_web.cpp).
ToolResult webSearchToolRun(const nlohmann::json& args);
ToolResult webOpenToolRun(const nlohmann::json& args);
// Files (desktop_tools_files.cpp).
ToolResult fileSearchToolRun(const nlohmann::json& args);
ToolResult fileOpenToolRun(const nlohmann::json& args);
ToolResult fileNewFolderToolRun(const nlohmann::json& args);
ToolResult fileDeleteToolRun(const nlohmann::json& args);
// The clipboard and commands (desktop_tools_commands.cpp).
ToolResult clipWriteToolRun(const nlohmann::json& args);
ToolResult clipReadToolRun(const nlohmann::json& args);
ToolResult devRunToolRun(const nlohmann::json& args);

// The question each desktop, input and screen-reading tool puts to the user
// before a step that must be asked (desktop_tools.cpp); empty for a tool the
// executor words itself.
std::function<std::string(const nlohmann::json& args)> desktopToolQuestion(std::string_view tool);

}  // namespace tamsel::desktop_rules
