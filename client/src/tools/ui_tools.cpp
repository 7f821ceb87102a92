// The tools that drive and read the window in front (click, type, keys,
// wheel, its texts and controls, text recognition) and those that start,
// raise and close applications. They reach the screen only through the
// desktop ports, so every rule here runs the same over the host tests' fakes.
#include <algorithm>
#include <limits>

#include "base/case_fold.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/windows_path.h"
#include "tools/desktop_tool_rules.h"
#include "tools/desktop_tools.h"

namespace tamsel {

using nlohmann::json;
using namespace desktop_rules;

const char* uiRoleName(UiRole role) {
    switch (role) {
        case UiRole::button: return "button";
        case UiRole::checkbox: return "checkbox";
        case UiRole::combobox: return "combobox";
        case UiRole::edit: return "edit";
        case UiRole::link: return "link";
        case UiRole::listitem: return "listitem";
        case UiRole::menuitem: return "menuitem";
        case UiRole::radio: return "radio";
        case UiRole::tab: return "tab";
        case UiRole::text: return "text";
        case UiRole::treeitem: return "treeitem";
        case UiRole::other: break;
    }
    return "";
}

const AppAlias appAliasTable[24] = {
    {"spotify", L"spotify:"},
    {"chrome", L"chrome.exe"},
    {"edge", L"msedge.exe"},
    {"firefox", L"firefox.exe"},
    {"explorer", L"explorer.exe"},
    {"file explorer", L"explorer.exe"},
    {"notepad", L"notepad.exe"},
    {"calculator", L"calc.exe"},
    {"task manager", L"taskmgr.exe"},
    {"settings", L"ms-settings:"},
    {"terminal", L"wt.exe"},
    {"cmd", L"cmd.exe"},
    {"powershell", L"powershell.exe"},
    {"vscode", L"code"},
    {"vs code", L"code"},
    {"visual studio code", L"code"},
    {"discord", L"discord.exe"},
    {"steam", L"steam.exe"},
    {"outlook", L"outlook.exe"},
    {"word", L"winword.exe"},
    {"excel", L"excel.exe"},
    {"obs", L"obs64.exe"},
    {"premiere", L"Adobe Premiere Pro.exe"},
    {"photoshop", L"photoshop.exe"},
};

namespace {

void addOnce(std::vector<std::uint16_t>& list, std::uint16_t code) {
    if (std::find(list.begin(), list.end(), code) == list.end()) list.push_back(code);
}

std::string notUnderstood(std::string_view part) {
    return "didn't understand \"" + makeValidUtf8(part) + "\" in those keys - nothing was pressed";
}

}  // namespace

HotkeyChord parseHotkey(std::string_view keys, const std::function<std::optional<std::uint16_t>(wchar_t)>& keyForChar) {
    HotkeyChord out;
    // The check that asks before a chord reads it the same way.
    const SpelledChord spelled = readSpelledChord(keys);
    std::vector<std::uint16_t> modifiers = spelled.modifiers, plain;
    for (const SpelledKey& key : spelled.keys) {
        if (key.code) {
            plain.push_back(key.code);
            continue;
        }
        // One character is the key the keyboard layout types it with: the
        // character's own byte as a key code would make "." Delete and "["
        // the Windows key.
        std::optional<std::uint16_t> scan;
        if (keyForChar) scan = keyForChar(key.character);
        if (!scan || (*scan & 0xFF) == 0 || (*scan & 0xFF) == 0xFF) {
            out.error = notUnderstood(key.part);
            return out;
        }
        if (*scan & 0x100) addOnce(modifiers, vk::shift);
        if (*scan & 0x200) addOnce(modifiers, vk::control);
        if (*scan & 0x400) addOnce(modifiers, vk::menu);
        plain.push_back(static_cast<std::uint16_t>(*scan & 0xFF));
    }
    if (spelled.unreadable) {
        out.error = notUnderstood(*spelled.unreadable);
        return out;
    }
    if (modifiers.empty() && plain.empty()) {
        out.error = "didn't understand those keys";
        return out;
    }
    if (modifiers.size() + plain.size() > kHotkeyMaxKeys) {
        out.error = "that's too many keys at once (" + std::to_string(kHotkeyMaxKeys) + " at most) - nothing was pressed";
        return out;
    }
    for (auto m : modifiers) out.strokes.push_back({m, false});
    for (auto k : plain) out.strokes.push_back({k, false});
    for (auto k = plain.rbegin(); k != plain.rend(); ++k) out.strokes.push_back({*k, true});
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) out.strokes.push_back({*m, true});
    return out;
}

std::optional<std::size_t> findUiElementByName(const std::vector<UiElement>& elements, const std::wstring& label,
                                               const std::function<bool(const UiElement&)>& accept) {
    if (label.empty()) return std::nullopt;
    const std::wstring wanted = lowerName(label);
    std::optional<std::size_t> candidate;
    const std::size_t n = std::min(elements.size(), kUiFindMaxElements);
    for (std::size_t i = 0; i < n; ++i) {
        if (!elements[i].name || (accept && !accept(elements[i]))) continue;
        const std::wstring name = lowerName(*elements[i].name);
        if (name == wanted) return i;
        if (!candidate && name.find(wanted) != std::wstring::npos) candidate = i;
    }
    return candidate;
}

bool isConsoleWindowClass(std::wstring_view className) {
    return className == L"ConsoleWindowClass" || className == L"CASCADIA_HOSTING_WINDOW_CLASS";
}

namespace {

// The shell's Run box: the system's dialog class holding its command field
// (a combo box) and one more of the box's own controls (Browse, the icon,
// the line above the field, the field's label), with the ids the box has in
// every language.
bool isRunBox(const ForegroundWindow& window) {
    if (lowerName(window.className) != L"#32770") return false;
    constexpr std::int32_t kCommandField = 12298, kBrowse = 12288, kLine = 12289, kIcon = 12297, kLabel = 12305;
    bool field = false, own = false;
    for (const WindowControl& c : window.controls) {
        const std::wstring cls = lowerName(c.className);
        if (cls == L"combobox" && c.id == kCommandField) field = true;
        if ((cls == L"button" && c.id == kBrowse) ||
            (cls == L"static" && (c.id == kLine || c.id == kIcon || c.id == kLabel)))
            own = true;
    }
    return field && own;
}

}  // namespace

CommandSurface commandSurfaceOf(const ForegroundWindow& window) {
    if (!window.present) return CommandSurface::none;
    const std::wstring cls = lowerName(window.className);
    if (isConsoleWindowClass(window.className)) return CommandSurface::console;
    for (std::wstring_view terminal : {L"mintty", L"putty", L"virtualconsoleclass", L"alacritty", L"kittywindowclass",
                                       L"org.wezfurlong.wezterm", L"tty", L"cmd", L"powershell"})
        if (cls == terminal) return CommandSurface::console;
    // Elevation asks on its own desktop; its host windows are refused all the same.
    if (cls == L"credential dialog xaml host" || cls == L"$$$secure uap dummy window class for interim dialog")
        return CommandSurface::elevation;
    // Task Manager's new-task box is the Run box, opened by Task Manager.
    if (isRunBox(window))
        return lowerName(window.program) == L"taskmgr.exe" ? CommandSurface::newTask : CommandSurface::runDialog;
    if (cls == L"cabinetwclass" || cls == L"explorewclass") return CommandSurface::explorer;
    if (cls == L"chrome_widgetwin_1" || cls == L"mozillawindowclass" || cls == L"applicationframewindow" ||
        cls == L"ieframe")
        return CommandSurface::browser;
    return CommandSurface::none;
}

bool isPlainWebAddress(std::string_view text) {
    std::string t = lowerAscii(std::string(text));
    if (t.empty()) return false;
    for (std::string_view scheme : {"https://", "http://"})
        if (t.rfind(scheme, 0) == 0) {
            t.erase(0, scheme.size());
            break;
        }
    // host[:port][/path][?query][#fragment], nothing else: no other scheme,
    // no spaces, no backslashes, no environment or quote characters.
    const std::size_t hostEnd = t.find_first_of("/?#");
    const std::string host = t.substr(0, hostEnd);
    if (host.empty() || host.find('.') == std::string::npos) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
        if (!ok) return false;
        if (c == ':' && (i + 1 == host.size() || host.find_first_not_of("0123456789", i + 1) != std::string::npos))
            return false;
    }
    for (char c : t)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == '"' || c == '\'' || c == '%' || c == '`' ||
            c == '<' || c == '>' || c == '|' || c == '^')
            return false;
    return true;
}

namespace {

std::string surfaceInWords(CommandSurface surface) {
    switch (surface) {
        case CommandSurface::runDialog: return "the Run box is in front, so this would run as a command";
        case CommandSurface::console: return "a command window is in front, so this would run as a command";
        case CommandSurface::newTask: return "Task Manager's new-task box is in front, so this would start a program";
        case CommandSurface::elevation: return "an administrator prompt is in front";
        case CommandSurface::browser: return "a browser is in front and this isn't a plain web address";
        case CommandSurface::explorer: return "File Explorer is in front, where this could start a program";
        case CommandSurface::none: break;
    }
    return {};
}

// Read as the tool reads it: a chord it would not press presses nothing.
bool pressesEnter(const std::string& keys) {
    const SpelledChord chord = readSpelledChord(keys);
    if (chord.unreadable) return false;
    return std::any_of(chord.keys.begin(), chord.keys.end(), [](const SpelledKey& k) { return k.code == vk::enter; });
}

}  // namespace

std::string typingAskReason(const ForegroundWindow& window, const std::string& text) {
    const CommandSurface surface = commandSurfaceOf(window);
    if (surface == CommandSurface::none) return {};
    // A plain web address in a browser or Explorer's bar only opens a page.
    if ((surface == CommandSurface::browser || surface == CommandSurface::explorer) && isPlainWebAddress(text))
        return {};
    return surfaceInWords(surface);
}

std::string hotkeyAskReason(const ForegroundWindow& window, const std::string& keys) {
    if (!pressesEnter(keys)) return {};
    const CommandSurface surface = commandSurfaceOf(window);
    // Enter in a browser or Explorer only commits what was typed, and typing
    // there is asked already when it is not a plain address.
    if (surface == CommandSurface::none || surface == CommandSurface::browser || surface == CommandSurface::explorer)
        return {};
    return surfaceInWords(surface);
}

bool clickAtPoint(const DesktopPort& p, std::int32_t x, std::int32_t y, bool right) {
    if (!p.click) return false;
    if (p.windowClassAt && isConsoleWindowClass(p.windowClassAt(x, y))) return false;
    p.click(x, y, right);
    return true;
}

std::string writeUiElements(const std::vector<UiElement>& elements) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < elements.size() && i < kUiElementsMaxExamined && list.size() < kUiElementsMaxListed;
         ++i) {
        const UiElement& e = elements[i];
        const char* role = uiRoleName(e.role);
        if (!*role || e.offscreen || e.width < 1 || e.height < 1) continue;
        std::string name = wideTextToUtf8(e.name.value_or(L""));
        // A name's line breaks and tabs read as blanks in the list.
        std::replace_if(name.begin(), name.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        list.push_back({{"role", role},
                        {"name", std::move(name)},
                        {"x", static_cast<std::int64_t>(e.left) + e.width / 2},
                        {"y", static_cast<std::int64_t>(e.top) + e.height / 2},
                        {"w", e.width},
                        {"h", e.height}});
    }
    return dumpOrdered(list);
}

bool looksLikeUninstaller(std::wstring_view nameOrCommand) {
    const std::wstring lower = lowerName(std::wstring(nameOrCommand));
    if (lower.find(L"uninstall") != std::wstring::npos || lower.find(L"uninst.exe") != std::wstring::npos) return true;
    // Any program file in it named unins*.exe (Inno's unins000.exe and kin).
    for (std::size_t at = lower.find(L"unins"); at != std::wstring::npos; at = lower.find(L"unins", at + 1)) {
        const bool startsName = at == 0 || lower[at - 1] == L'\\' || lower[at - 1] == L'/' || lower[at - 1] == L'"' ||
                                lower[at - 1] == L' ';
        const std::size_t exe = lower.find(L".exe", at);
        if (startsName && exe != std::wstring::npos &&
            lower.find_first_of(L"\\/ \"", at) > exe)
            return true;
    }
    // msiexec told to remove a product.
    if (lower.find(L"msiexec") != std::wstring::npos) {
        for (std::wstring_view sw : {L"/x", L"-x", L"/uninstall", L"-uninstall"}) {
            for (std::size_t at = lower.find(sw); at != std::wstring::npos; at = lower.find(sw, at + 1)) {
                const bool starts = at == 0 || lower[at - 1] == L' ' || lower[at - 1] == L'"';
                const std::size_t end = at + sw.size();
                const bool ends = end == lower.size() || lower[end] == L' ' || lower[end] == L'{' || lower[end] == L'"';
                if (starts && ends) return true;
            }
        }
    }
    return false;
}

std::wstring findStartMenuShortcut(
    const std::wstring& name, const std::vector<std::wstring>& roots, const ListFolder& list,
    const std::function<std::optional<std::wstring>(const std::wstring& shortcut)>& targetOf) {
    if (!list) return {};
    const std::wstring wanted = lowerName(name);
    std::int32_t entries = 0;
    std::wstring found;
    for (const auto& root : roots) {
        if (root.empty()) continue;
        std::vector<std::pair<std::wstring, std::int32_t>> stack{{root, 0}};
        while (!stack.empty() && found.empty() && entries < kStartMenuMaxEntries) {
            const std::wstring folder = std::move(stack.back().first);
            const std::int32_t depth = stack.back().second;
            stack.pop_back();
            list(folder, L"*", [&](const DirEntry& e) {
                if (++entries > kStartMenuMaxEntries) return false;
                if (e.isDotOrDotDot()) return true;
                // A folder link may lead back to its own ancestor.
                if (e.isDir()) {
                    if (!e.isReparse() && depth < kStartMenuMaxDepth) stack.push_back({joinPath(folder, e.name), depth + 1});
                    return true;
                }
                if (e.name.size() <= 4) return true;
                const std::wstring lower = lowerName(e.name);
                if (lower.compare(lower.size() - 4, 4, L".lnk") != 0) return true;
                const std::wstring stem = lower.substr(0, lower.size() - 4);
                // app.launch is risk 0: an uninstaller never starts from it.
                if (looksLikeUninstaller(stem)) return true;
                if (wanted.empty() || (wanted.size() <= stem.size() && stem.find(wanted) != std::wstring::npos)) {
                    const std::wstring path = joinPath(folder, e.name);
                    if (targetOf) {
                        std::optional<std::wstring> target = targetOf(path);
                        if (target && looksLikeUninstaller(*target)) return true;
                    }
                    found = path;
                    return false;
                }
                return true;
            });
        }
        if (!found.empty()) break;
    }
    return found;
}

namespace {

// What the windows show (their texts, their controls, their titles) is read
// only as a picture of the screen is taken: not while the user's Screen and
// microphone switch is off or the assistant is paused. The refusal is the
// picture's own line; what a step reads would otherwise go to the service
// with the next request.
std::optional<ToolResult> screenReadingRefused() {
    const std::string refused = screenPictureRefusal();
    if (refused.empty()) return std::nullopt;
    return failedResult(std::string(listeningRefusalSay(refused)));
}

ToolResult consoleRefusal() {
    return failedResult("a command window is in front - I won't type or click into it; dev.run runs commands");
}

// The refusal when a console is in front, or when the foreground cannot be
// asked at all.
std::optional<ToolResult> consoleInFront(const DesktopPort& p) {
    if (!p.foreground) return unavailable();
    if (isConsoleWindowClass(p.foreground().className)) return consoleRefusal();
    return std::nullopt;
}

ToolResult uiClickToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"label", ArgKind::line},
                                       {"right", ArgKind::boolean},
                                       {"x", ArgKind::integer},
                                       {"y", ArgKind::integer}}))
        return *bad;
    const std::string label = argString(args, "label", "");
    // Finding a control by its name reads the window's controls.
    if (!label.empty())
        if (auto refused = screenReadingRefused()) return *refused;
    const DesktopPort p = ports();
    if (!p.readForeground || !p.click) return unavailable();
    if (auto refused = consoleInFront(p)) return *refused;
    const bool right = argBool(args, "right", false);
    if (!label.empty()) {
        UiTree tree = p.readForeground(kUiFindMaxElements);
        if (auto i = findUiElementByName(tree.elements, utf8ToWideText(label))) {
            const UiElement& e = tree.elements[*i];
            if (!right && e.invoke && e.invoke()) return succeeded("clicked " + label, true);
            if (e.width > 0 && e.height > 0) {
                const auto x = static_cast<std::int32_t>(static_cast<std::int64_t>(e.left) + e.width / 2);
                const auto y = static_cast<std::int32_t>(static_cast<std::int64_t>(e.top) + e.height / 2);
                if (!clickAtPoint(p, x, y, right)) return consoleRefusal();
                return succeeded("clicked " + label, true);
            }
        }
    }
    if (args.is_object() && args.contains("x") && args.contains("y")) {
        if (!clickAtPoint(p, jsonIntArg(args, "x", 0), jsonIntArg(args, "y", 0), right)) return consoleRefusal();
        return succeeded("clicked at the given spot", true);
    }
    return failedResult("couldn't find \"" + label + "\" on screen");
}

// The UTF-16 units of text, as they are sent: a character past the basic
// plane is a surrogate pair (host wide text holds it as one).
std::vector<wchar_t> utf16Units(const std::wstring& text) {
    std::vector<wchar_t> units;
    units.reserve(text.size());
    if constexpr (sizeof(wchar_t) == 2) {
        units.assign(text.begin(), text.end());
        return units;
    }
    for (wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code >= 0x10000) {
            units.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(c);
        }
    }
    return units;
}

void typeText(const DesktopPort& p, const std::vector<wchar_t>& units) {
    for (wchar_t unit : units) {
        p.typeUnit(unit);
        if (p.pause) p.pause(2);
    }
}

ToolResult uiTypeToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"text", ArgKind::typed}, {"into", ArgKind::line}})) return *bad;
    const std::string text = argString(args, "text", "");
    if (text.empty()) return failedResult("nothing to type");
    const std::wstring wide = utf8ToWideText(text);
    const std::vector<wchar_t> units = utf16Units(wide);
    if (units.size() > kUiTypeMaxUnits)
        return failedResult("that's too much to type at once (" + std::to_string(kUiTypeMaxUnits) +
                            " characters at most) - nothing was typed");
    const std::string into = argString(args, "into", "");
    // Finding the field by its name reads the window's controls.
    if (!into.empty())
        if (auto refused = screenReadingRefused()) return *refused;
    const DesktopPort p = ports();
    if (!p.readForeground || !p.typeUnit) return unavailable();
    if (auto refused = consoleInFront(p)) return *refused;
    if (!into.empty()) {
        UiTree tree = p.readForeground(kUiFindMaxElements);
        // A field is named after the label in front of it, and the label
        // comes first in the walk: a field that takes a value is looked for
        // before any element of that name.
        const std::wstring field = utf8ToWideText(into);
        std::optional<std::size_t> i =
            findUiElementByName(tree.elements, field, [](const UiElement& e) { return static_cast<bool>(e.setValue); });
        if (!i) i = findUiElementByName(tree.elements, field);
        if (i) {
            const UiElement& e = tree.elements[*i];
            if (e.setValue && e.setValue(wide)) return succeeded("filled in " + into, true);
            if (e.focus) e.focus();
            if (p.pause) p.pause(60);
            // The focus may have moved a console to the front.
            if (auto refused = consoleInFront(p)) return *refused;
        }
    }
    typeText(p, units);
    return succeeded("typed it", true);
}

ToolResult uiHotkeyToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"keys", ArgKind::line}})) return *bad;
    const std::string keys = lowerAscii(argString(args, "keys", ""));
    if (keys.empty()) return failedResult("no keys given");
    const DesktopPort p = ports();
    if (!p.sendChord) return unavailable();
    HotkeyChord chord = parseHotkey(keys, p.keyForChar);
    if (!chord.error.empty()) return failedResult(chord.error);
    if (auto refused = consoleInFront(p)) return *refused;
    p.sendChord(chord.strokes);
    return succeeded("pressed " + keys, true);
}

ToolResult uiScrollToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"amount", ArgKind::integer}})) return *bad;
    const std::int32_t amount = jsonIntArg(args, "amount", -3);
    if (amount < -kUiScrollMaxNotches || amount > kUiScrollMaxNotches)
        return failedResult("I scroll at most " + std::to_string(kUiScrollMaxNotches) + " notches at a time");
    const DesktopPort p = ports();
    if (!p.wheel) return unavailable();
    p.wheel(amount * 120);
    return succeeded("scrolled", true);
}

ToolResult uiReadToolRun(const json& args) {
    if (auto bad = badArguments(args, {})) return *bad;
    if (auto refused = screenReadingRefused()) return *refused;
    const DesktopPort p = ports();
    if (!p.readForeground) return unavailable();
    UiTree tree = p.readForeground(kUiReadMaxElements);
    switch (tree.reach) {
        case UiReach::noAutomation: return failedResult("ui automation unavailable");
        case UiReach::noWindow: return failedResult("no foreground window");
        case UiReach::noChildren: return failedResult("couldn't read the window");
        case UiReach::ok: break;
    }
    std::string text;
    for (std::size_t i = 0; i < tree.elements.size() && i < kUiReadMaxElements && text.size() < kUiReadMaxBytes; ++i) {
        if (!tree.elements[i].name) continue;
        const std::string name = wideTextToUtf8(*tree.elements[i].name);
        if (name.size() >= 2) text += name + "\n";
    }
    if (text.empty()) return succeeded("(no readable text)");
    return succeeded(text);
}

// --- Screen reading ----------------------------------------------------------

ToolResult uiElementsTool(const json&) {
    if (auto refused = screenReadingRefused()) return *refused;
    const DesktopPort p = ports();
    if (!p.foreground || !p.readForeground) return unavailable();
    if (!p.foreground().present) return failedResult("no focused window to read");
    UiTree tree = p.readForeground(kUiElementsMaxExamined);
    if (tree.reach == UiReach::noAutomation) return failedResult("UI Automation is unavailable on this system");
    if (tree.reach != UiReach::ok) return succeeded("[]");
    return succeeded(writeUiElements(tree.elements));
}

ToolResult ocrScreenTool(const json& args) {
    if (auto bad = badArguments(args, {{"x", ArgKind::integer},
                                       {"y", ArgKind::integer},
                                       {"w", ArgKind::integer},
                                       {"h", ArgKind::integer},
                                       {"full", ArgKind::boolean}}))
        return *bad;
    // The user's switches first: with Screen and microphone off, or the
    // assistant paused, nothing of the screen is read.
    if (auto refused = screenReadingRefused()) return *refused;
    const DesktopPort p = ports();
    if (!p.foreground || !p.primaryScreen || !p.captureArea || !p.recognize) return unavailable();
    const ToolResult unreadable = failedResult("couldn't read that part of the screen");
    // In 64 bits: x + w of two 32-bit numbers may not fit in one.
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    if (args.is_object() && args.contains("w") && args.contains("h")) {
        left = jsonIntArg(args, "x", 0);
        top = jsonIntArg(args, "y", 0);
        right = left + jsonIntArg(args, "w", 0);
        bottom = top + jsonIntArg(args, "h", 0);
    } else {
        std::optional<ScreenRect> r;
        if (!(args.is_object() && argBool(args, "full", false))) {
            ForegroundWindow w = p.foreground();
            if (w.present) r = w.rect;
        }
        if (!r) r = p.primaryScreen();
        left = r->left;
        top = r->top;
        right = r->right;
        bottom = r->bottom;
    }
    const std::int64_t width = right - left, height = bottom - top;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (width < 1 || height < 1 || width > kOcrMaxSide || height > kOcrMaxSide || right > kMax || bottom > kMax)
        return unreadable;
    const ScreenRect area{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                          static_cast<std::int32_t>(right), static_cast<std::int32_t>(bottom)};
    std::vector<std::uint8_t> bgra;
    if (!p.captureArea(area, bgra) || bgra.size() != static_cast<std::size_t>(width * height * 4)) return unreadable;
    OcrOutcome o = p.recognize(bgra, area.width(), area.height());
    switch (o.status) {
        case OcrStatus::badBitmap: return failedResult("couldn't prepare the image for OCR");
        case OcrStatus::noLanguage: return failedResult("no OCR language pack is installed on this PC");
        case OcrStatus::unavailable: return failedResult("OCR isn't available on this PC");
        case OcrStatus::timedOut: return failedResult("OCR took too long");
        case OcrStatus::ok: break;
    }
    std::string text = ocrReplyText(o, area, kOcrMaxBytes);
    if (text.empty()) return succeeded("(no readable text on screen)");
    return succeeded(std::move(text));
}

// --- Applications ------------------------------------------------------------

ToolResult appLaunchToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"name", ArgKind::line}})) return *bad;
    const std::string name = argString(args, "name", "");
    if (name.empty()) return failedResult("no app name given");
    const DesktopPort p = ports();
    if (!p.findWindow || !p.bringToFront || !p.shellOpen || !p.startMenuRoots || !p.list) return unavailable();
    const std::wstring wide = utf8ToWideText(name);
    if (looksLikeUninstaller(wide))
        return failedResult("I don't start uninstallers from app.launch - uninstalling goes through win.uninstall, "
                            "which asks you first",
                            "uninstalling goes through win.uninstall, which asks you first");
    // An open window is looked for by its title only where the screen may be
    // read; otherwise the app is started as if none were open.
    if (!screenReadingRefused())
        if (auto window = p.findWindow(wide)) {
            p.bringToFront(*window);
            return succeeded("focused existing window for " + name, true);
        }
    const std::string lower = lowerAscii(name);
    for (const AppAlias& row : appAliasTable) {
        if (lower.find(row.alias) == std::string::npos) continue;
        if (p.shellOpen(row.target)) return succeeded("launched " + name, true);
    }
    const std::wstring path = findStartMenuShortcut(wide, p.startMenuRoots(), p.list, p.shortcutTarget);
    if (!path.empty() && p.shellOpen(path)) return succeeded("launched " + name + " from the Start menu", true);
    return failedResult("couldn't find an app called " + name);
}

// A window is found by its title: the titles of the open windows are read.
ToolResult appFocusToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"name", ArgKind::line}})) return *bad;
    if (auto refused = screenReadingRefused()) return *refused;
    const DesktopPort p = ports();
    if (!p.findWindow || !p.bringToFront) return unavailable();
    auto window = p.findWindow(utf8ToWideText(argString(args, "name", "")));
    if (!window) return failedResult("no open window matching that");
    p.bringToFront(*window);
    return succeeded("focused", true);
}

ToolResult appCloseToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"name", ArgKind::line}})) return *bad;
    if (auto refused = screenReadingRefused()) return *refused;
    const DesktopPort p = ports();
    if (!p.findWindow || !p.postClose) return unavailable();
    auto window = p.findWindow(utf8ToWideText(argString(args, "name", "")));
    if (!window || !p.postClose(*window)) return failedResult("no open window matching that");
    return succeeded("closed", true);
}

ToolSpec makeSpec(const char* name, std::int32_t risk, ToolResult (*run)(const json&)) {
    ToolSpec s;
    s.name = name;
    s.risk = risk;
    s.run = run;
    s.question = desktopToolQuestion(name);
    return s;
}

}  // namespace

std::vector<ToolSpec> desktopToolTable() {
    std::vector<ToolSpec> out = {
        makeSpec("app.launch", 0, appLaunchToolRun), makeSpec("app.focus", 0, appFocusToolRun),
        makeSpec("app.close", 1, appCloseToolRun),   makeSpec("ui.click", 0, uiClickToolRun),
        makeSpec("ui.type", 0, uiTypeToolRun),       makeSpec("ui.hotkey", 0, uiHotkeyToolRun),
        makeSpec("ui.scroll", 0, uiScrollToolRun),   makeSpec("ui.read", 0, uiReadToolRun),
    };
    for (ToolSpec& spec : out) {
        if (spec.name == "ui.type")
            spec.askWhy = [](const json& args) -> std::string {
                const DesktopPort p = ports();
                return p.foreground ? typingAskReason(p.foreground(), argString(args, "text", "")) : std::string();
            };
        if (spec.name == "ui.hotkey")
            spec.askWhy = [](const json& args) -> std::string {
                const DesktopPort p = ports();
                return p.foreground ? hotkeyAskReason(p.foreground(), argString(args, "keys", "")) : std::string();
            };
    }
    for (auto& spec : desktopToolSpecs()) out.push_back(std::move(spec));
    return out;
}

std::vector<ToolSpec> screenReadingToolSpecs() {
    return {makeSpec("ui.elements", 0, uiElementsTool), makeSpec("ui.ocr", 0, ocrScreenTool)};
}

void ToolRegistry::registerDesktopTools() {
    for (auto& spec : desktopToolTable()) add(std::move(spec));
}

void ToolRegistry::registerScreenReadingTools() {
    for (auto& spec : screenReadingToolSpecs()) add(std::move(spec));
}

}  // namespace tamsel
