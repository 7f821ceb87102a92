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

std::string browserCommandLine(std::string_view setting, std::string_view url) {
    std::string command(setting);
    std::size_t at = command.find("{url}");
    if (at == std::string::npos) return command + " " + quoteWindowsArgument(url);
    do {
        command.replace(at, 5, url);
        at = command.find("{url}", at + url.size());
    } while (at != std::string::npos);
    return command;
}

}  // namespace tamsel
