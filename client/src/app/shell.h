#pragma once
// The shell's plain rules, apart from its window: the tray switch of the
// command line, where the main window goes, how balloon texts are cut, and
// how the interface window is started.
#include <optional>
#include <string>
#include <string_view>

#include "base/web_address.h"

namespace tamsel {

inline constexpr int kMainWindowWidth = 1180;
inline constexpr int kMainWindowHeight = 780;

// "--tray" or "/tray" anywhere in the command line, in any letter case.
bool commandLineWantsTray(std::string_view commandLine);

// The main window centred on a screen of the given size; a coordinate that
// would be negative is left to the system (nullopt).
struct WindowOrigin {
    std::optional<int> left, top;
};
WindowOrigin centredWindowOrigin(int screenWidth, int screenHeight);

// Paths "revealPath" hands to the file manager: a drive-letter path the page
// may name (no network, device or raw path), without a double quote that would
// end its argument.
bool isRevealablePath(std::string_view path);

// How the interface window is opened, from the browser setting:
//   ""      the system's own (an app window of the installed Edge, else the
//           default browser)
//   "none"  nothing is started: the start URL is written to a file instead
//   other   a command line: "{url}" in it is replaced by the start URL, or the
//           URL is added as one more argument
enum class BrowserMode { System, None, Command };
BrowserMode browserMode(std::string_view setting);
std::string browserCommandLine(std::string_view setting, std::string_view url);

// The record of addresses opened with the browser setting "none" keeps this
// many lines: the newest.
inline constexpr std::size_t kOpenedUrlLines = 100;
// The file's text with line added at its end ("\n" after each line), keeping
// only the last `keep` lines; a last line without its "\n" counts as one.
std::string appendKeepingLastLines(std::string_view text, std::string_view line, std::size_t keep);

}  // namespace tamsel
