#include "app/shell.h"

#include "base/command_line.h"
#include "base/text.h"
#include "maintenance/delete_guard.h"

namespace tamsel {
namespace {

}  // namespace

bool commandLineWantsTray(std::string_view commandLine) {
    std::string lower = lowerAscii(commandLine);
    return lower.find("--tray") != std::string::npos || lower.find("/tray") != std::string::npos;
}

WindowOrigin centredWindowOrigin(int screenWidth, int screenHeight) {
    WindowOrigin o;
    int left = (screenWidth - kMainWindowWidth) / 2;
    int top = (screenHeight - kMainWindowHeight) / 2;
    if (left >= 0) o.left = left;
    if (top >= 0) o.top = top;
    return o;
}

bool isRevealablePath(std::string_view path) {
    return isPagePath(path) && path.find('"') == std::string_view::npos;
}

BrowserMode browserMode(std::string_view setting) {
    if (setting.empty()) return BrowserMode::System;
    if (setting == "none") return BrowserMode::None;
    return BrowserMode::Command;
}

std::string appendKeepingLastLines(std::string_view text, std::string_view line, std::size_t keep) {
    std::string all(text);
    if (!all.empty() && all.back() != '\n') all += '\n';
    all.append(line);
    all += '\n';
    if (keep == 0) return {};
    // From the end: past `keep` line ends (the last one closes the new line),
    // what remains before them goes.
    std::size_t seen = 0;
    for (std::size_t i = all.size(); i-- > 0;) {
        if (all[i] != '\n') continue;
        if (++seen == keep + 1) return all.substr(i + 1);
    }
    return all;
}

std::string browserCommandLine(std::string_view setting, std::string_view url) {
    std::string command(setting);
    // Quoted where it is placed too: an address with a blank or a quote in it
    // stays one argument ("--app={url}" reads back as --app= and the address).
    const std::string quoted = quoteWindowsArgument(url);
    std::size_t at = command.find("{url}");
    if (at == std::string::npos) return command + " " + quoted;
    do {
        command.replace(at, 5, quoted);
        at = command.find("{url}", at + quoted.size());
    } while (at != std::string::npos);
    return command;
}

}  // namespace tamsel
