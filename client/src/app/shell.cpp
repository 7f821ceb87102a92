#include "app/shell.h"

namespace tamsel {
namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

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

std::u16string cutToCapacity(std::u16string_view text, std::size_t capacity) {
    if (capacity == 0) return {};
    std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    return std::u16string(text.substr(0, n));
}

bool isShellOpenableUrl(std::string_view url) {
    return url.substr(0, 8) == "https://" || url.substr(0, 7) == "http://";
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

std::string quoteWindowsArgument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') out.append(slashes * 2 + 1, '\\');
        else out.append(slashes, '\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

}  // namespace tamsel
