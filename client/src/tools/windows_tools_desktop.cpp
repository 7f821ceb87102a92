// The desktop's look and windows: win.theme, win.wallpaper, win.brightness,
// win.snapWindow and win.virtualDesktop.
#include "tools/windows_tool_rules.h"

#include <string>

#include "base/text.h"
#include "maintenance/powershell.h"
#include "tools/arg_words.h"

namespace tamsel::windows_tool_rules {
namespace {

// "dark" maps to true, which theme() takes as dark mode; "light" maps to false.
constexpr WordMeaning<bool> kThemeWords[] = {{"dark", true}, {"light", false}};

// snapWord() reads this same table backwards, so each position's word here is also the word handed
// to the snap port and echoed in the reply.
constexpr WordMeaning<SnapPosition> kSnapWords[] = {
    {"left", SnapPosition::left},         {"right", SnapPosition::right},
    {"top", SnapPosition::top},           {"bottom", SnapPosition::bottom},
    {"center", SnapPosition::center},     {"maximize", SnapPosition::maximize},
    {"minimize", SnapPosition::minimize},
};

// "new" means DesktopMove::create, which virtualDesktop() sends as Win+Ctrl+D.
constexpr WordMeaning<DesktopMove> kDesktopMoveWords[] = {
    {"next", DesktopMove::next}, {"previous", DesktopMove::previous}, {"new", DesktopMove::create}};

}  // namespace

// Each reader and each choice below uses one word table, so the words a request may use and the
// words the tool offers come from the same rows.
std::optional<bool> darkModeArg(const json& args) { return argMeaning(args, "mode", "dark", kThemeWords); }
std::optional<SnapPosition> snapPositionArg(const json& args) {
    return argMeaning(args, "position", "left", kSnapWords);
}
std::optional<DesktopMove> desktopMoveArg(const json& args) {
    return argMeaning(args, "action", "next", kDesktopMoveWords);
}
ArgChoice themeChoice() { return argChoice("mode", kThemeWords); }
ArgChoice snapPositionChoice() { return argChoice("position", kSnapWords); }
ArgChoice desktopMoveChoice() { return argChoice("action", kDesktopMoveWords); }

// Returns the first row whose value matches; every SnapPosition has a row, so the final "left" is
// reached only by a value outside the table.
const char* snapWord(SnapPosition position) {
    for (const auto& w : kSnapWords)
        if (w.value == position) return w.word.data();
    return "left";
}

ToolResult theme(Call& call, bool dark) {
    const RegistryPort& registry = call.ports.registry;
    if (!registry.read) return failedResult("couldn't reach the theme setting");
    // The journal undoes a theme with reverts of dark_mode and then
    // light_mode, so both hold the value from just before this call: the
    // undo ends on the old theme, whichever it was.
    std::optional<RegistryValue> now = registry.read(HKCU, kThemeKey, "AppsUseLightTheme");
    writeBackup(registry, "dark_mode", now);
    writeBackup(registry, "light_mode", now);
    // SystemUsesLightTheme gets its own backup name, separate from the two row backups that both
    // hold AppsUseLightTheme.
    writeBackup(registry, kThemeSystemBackup, registry.read(HKCU, kThemeKey, "SystemUsesLightTheme"));
    const RegistryValue value = dwordValue(dark ? 0 : 1);
    // Only this write decides success; the SystemUsesLightTheme write that follows is given the
    // same value and its result is not checked.
    RegWrite w = writeRegistryValue(registry, HKCU, kThemeKey, "AppsUseLightTheme", value);
    // A key that will not open gets its own message; a failed write and a write refused by the
    // allow-list share the other one.
    if (w == RegWrite::openFailed) return failedResult("couldn't reach the theme setting");
    if (w != RegWrite::done) return failedResult("windows refused that change");
    writeRegistryValue(registry, HKCU, kThemeKey, "SystemUsesLightTheme", value);
    // Tells open windows the colour set changed; when the port is unset the change is still
    // reported as done.
    if (call.ports.shell.broadcastSettingChange) call.ports.shell.broadcastSettingChange("ImmersiveColorSet");
    std::string text = dark ? "switched to dark mode" : "switched to light mode";
    return okResult(text, text);
}

ToolResult wallpaper(Call& call, const std::string& path) {
    if (path.empty()) return failedResult("no image path");
    // Checked once in its raw form, then made canonical once: the canonical
    // file is what Windows is given.
    if (rawPathRefusal(utf8ToWideText(path)) != PathRefusal::none) return failedResult("that isn't a path I can use");
    const DesktopLookPort& desktop = call.ports.desktop;
    std::optional<std::string> file = desktop.existingFile ? desktop.existingFile(path) : std::nullopt;
    if (!file) return failedResult("can't find that image");
    // An unset setWallpaper port is reported the same way as a refusal.
    if (!desktop.setWallpaper || !desktop.setWallpaper(*file)) return failedResult("windows refused the wallpaper");
    return okResult("wallpaper changed", "wallpaper's changed");
}

ToolResult brightness(Call& call, std::int64_t requested) {
    // Out-of-range requests are clamped rather than refused: 150 becomes 100, and -5 becomes 0.
    const std::int64_t percent = std::clamp<std::int64_t>(requested, 0, 100);
    const std::string script = powerShellTryScript(
        "(Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightnessMethods).WmiSetBrightness(1," +
        std::to_string(percent) + ")");
    std::vector<std::string> args;
    std::string parameters = powerShellParameters(script);
    // Splits the parameter text on single spaces into separate arguments and drops empty pieces,
    // so "a  b" gives "a" and "b".
    for (std::size_t at = 0; at < parameters.size();) {
        std::size_t end = parameters.find(' ', at);
        if (end == std::string::npos) end = parameters.size();
        if (end > at) args.push_back(parameters.substr(at, end - at));
        at = end + 1;
    }
    ProgramResult r = call.run({"WindowsPowerShell\\v1.0\\powershell.exe", args, 20000});
    if (!r.started) return failedResult("couldn't start powershell");
    // Any non-zero exit after a successful start is reported as a display that does not allow
    // brightness changes.
    if (r.exitCode != 0) return failedResult("this display doesn't let software change its brightness");
    return okResult("brightness set to " + std::to_string(percent) + "%");
}

ToolResult snapWindow(Call& call, SnapPosition position) {
    const std::string word = snapWord(position);
    // A missing snap port is reported the same as no foreground window.
    if (!call.ports.desktop.snap || call.ports.desktop.snap(word) == SnapOutcome::noWindow)
        return failedResult("no active window");
    if (position == SnapPosition::maximize) return okResult("maximized");
    if (position == SnapPosition::minimize) return okResult("minimized");
    return okResult("snapped " + word);
}

ToolResult virtualDesktop(Call& call, DesktopMove move) {
    // Any move other than create or previous sends the right arrow, so next is the fallthrough.
    const std::uint16_t key = move == DesktopMove::create ? 0x44 /* D */ : move == DesktopMove::previous ? 0x25 /* left */ : 0x27 /* right */;
    if (!call.ports.desktop.sendDesktopKeys) return failedResult("couldn't send the keys");
    call.ports.desktop.sendDesktopKeys(key);
    // The reply uses the table's word, so create replies "virtual desktop: new".
    for (const auto& w : kDesktopMoveWords)
        if (w.value == move) return okResult("virtual desktop: " + std::string(w.word));
    return okResult("virtual desktop: next");
}

}  // namespace tamsel::windows_tool_rules
