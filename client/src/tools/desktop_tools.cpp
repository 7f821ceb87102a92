// The desktop tools' shared ground: the argument readers and checks, the
// port, and the one table of the fifteen tools, whose handlers live in a file
// per family (desktop_tools_<family>.cpp).
#include "tools/desktop_tools.h"

#include "tools/desktop_tool_rules.h"

#include <algorithm>
#include <limits>
#include <functional>
#include <tuple>

#include "base/text.h"
#include "base/user_folders.h"
#include "base/web_address.h"
#include "base/windows_path.h"
#include "maintenance/security_fixes.h"

namespace tamsel {

using nlohmann::json;

// --- Argument readers ------------------------------------------------------

std::int32_t jsonIntArg(const json& args, const char* key, std::int32_t def) {
    // jsonInt already holds a double inside the 64-bit range; a plain cast of
    // an out-of-range double would be undefined.
    return static_cast<std::int32_t>(clampInt(jsonInt(args, key, def), std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max()));
}


// Query text goes into an address through percentEncode.
std::string encodeSearchQuery(std::string_view utf8) { return percentEncode(utf8); }

// --- Ports -----------------------------------------------------------------

namespace {

// Returns true when at least one function in the port is set. std::tie binds references to every
// part, and the fold over std::apply converts each part to bool, stopping at the first one that is
// set.
bool anyPart(const DesktopPort& p) {
    const auto parts = std::tie(
        p.openVolume, p.sendKey, p.openMediaSession, p.sendMediaCommand, p.shellOpen, p.lockWorkStation, p.readToastEnabled, p.writeToastEnabled,
        p.desktopIconsVisible, p.setDesktopIconsVisible, p.minimizeAll, p.canonical, p.protectedPlaces, p.isFolder,
        p.size, p.binKeeps, p.recycle, p.createFolder, p.runsAsCode, p.list, p.now, p.searchFolders,
        p.writeClipboard, p.readClipboard, p.runCommand, p.foreground, p.readForeground, p.windowClassAt, p.click,
        p.sendChord, p.typeUnit, p.wheel, p.pause, p.keyForChar, p.findWindow, p.bringToFront, p.postClose,
        p.startMenuRoots, p.shortcutTarget, p.primaryScreen, p.captureArea, p.recognize);
    // Every part is a std::function: one added to the port and not named
    // above would make a port of only that part give way to this machine's.
    static_assert(sizeof(DesktopPort) == std::tuple_size_v<decltype(parts)> * sizeof(std::function<void()>),
                  "name every part of DesktopPort here");
    return std::apply([](const auto&... part) { return (static_cast<bool>(part) || ...); }, parts);
}

}  // namespace

// A port with even one function set is kept whole, its unset parts left empty. Only a port with
// none set is replaced by this machine's.
void fillMissing(DesktopPort& installed, const DesktopPort& platform) {
    if (!anyPart(installed)) installed = platform;
}

// Built once, on first use, from machineDesktopPort.
Seam<DesktopPort>& desktopSeam() {
    static Seam<DesktopPort> seam{machineDesktopPort()};
    return seam;
}

// A copy for one call, so a test swapping the port never pulls a function
// out from under a running tool.
DesktopPort desktop_rules::ports() { return desktopSeam().get(); }

// --- Shared rules ----------------------------------------------------------

namespace desktop_rules {

// screenChanged defaults to false, so only tools that change what is on screen pass true.
ToolResult succeeded(std::string detail, bool screenChanged) {
    ToolResult r;
    r.ok = true;
    r.detail = std::move(detail);
    r.screenChanged = screenChanged;
    return r;
}

ToolResult unavailable() { return failedResult("not available on this system"); }

// A value of the wrong type would otherwise count as missing and the tool
// would act on its default (a volume of 50 %, meeting mode on): bad input
// changes nothing. A text must be valid UTF-8; a line (a path, a command)
// has no control bytes either, so what is heard on confirmation and what is
// checked is what runs.
std::optional<ToolResult> badArguments(const json& args, std::initializer_list<ArgRule> rules) {
    // Null arguments pass, so a tool called with none uses its defaults; any other value that is
    // not an object fails at once.
    if (args.is_null()) return std::nullopt;
    if (!args.is_object()) return failedResult("the arguments must be a JSON object");
    for (const auto& rule : rules) {
        auto it = args.find(rule.key);
        // A missing key passes. Only a present key of the wrong type or form fails, named in
        // quotes, as in "percent" must be a number.
        if (it == args.end()) continue;
        const std::string key = std::string("\"") + rule.key + "\"";
        switch (rule.kind) {
            case ArgKind::text:
            case ArgKind::typed:
            case ArgKind::line: {
                if (!it->is_string()) return failedResult(key + " must be text");
                const auto& s = it->get_ref<const std::string&>();
                // Comparing the text with makeValidUtf8's result counts any text that the function
                // would change as invalid.
                if (makeValidUtf8(s) != s) return failedResult(key + " is not valid UTF-8 text");
                // Line rejects every byte below 0x20 and DEL (0x7f); bytes 0x80 and up, which make
                // up the multi-byte UTF-8 sequences, pass.
                if (rule.kind == ArgKind::line &&
                    std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
                    return failedResult(key + " must be one line without control characters");
                // Typed allows the same set as line plus tab, line feed and carriage return.
                if (rule.kind == ArgKind::typed && std::any_of(s.begin(), s.end(), [](char c) {
                        auto u = static_cast<unsigned char>(c);
                        return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f;
                    }))
                    return failedResult(key + " holds control characters that can't be typed");
                break;
            }
            // Any JSON number passes, fractions included; range limits are left to readers such as
            // jsonIntArg.
            case ArgKind::integer:
                if (!it->is_number()) return failedResult(key + " must be a number");
                break;
            case ArgKind::boolean:
                if (!it->is_boolean()) return failedResult(key + " must be true or false");
                break;
        }
    }
    return std::nullopt;
}

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Lower-cases ASCII only; a missing or non-string value falls back to def, which is lowered as
// well.
std::string lowerArg(const json& args, const char* key, const std::string& def) {
    return lowerAscii(argString(args, key, def));
}

}  // namespace desktop_rules

namespace {

using namespace desktop_rules;
using Question = std::function<std::string(const json&)>;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// "a new folder called Invoices on your Desktop"; outside the user's
// folders the folder it goes in reads whole.
std::string newFolderInWords(const std::string& path) {
    // Inside a user folder, below is the path under that folder. One name gives "a new folder
    // called Invoices" followed by the folder's words; "Work\Invoices" cuts at the backslash into
    // "a new folder called Invoices in the Work folder" followed by the same words.
    const std::wstring wide(trimTrailingSeparators(withBackslashes(utf8ToWideText(path))));
    if (std::optional<InUserFolder> in = inUserFolder(path); in && !in->below.empty()) {
        const std::size_t cut = in->below.rfind('\\');
        if (cut == std::string::npos) return "a new folder called " + in->below + " " + userFolderInWords(in->folder);
        return "a new folder called " + in->below.substr(cut + 1) + " in the " + in->below.substr(0, cut) + " folder " +
               userFolderInWords(in->folder);
    }
    // Trailing separators are already trimmed, so "C:\Temp\New\" is named New in its parent. A
    // path with no parent or no backslash is read whole as "a new folder at" the path.
    const std::wstring_view parent = parentOf(wide);
    const std::size_t cut = wide.find_last_of(L'\\');
    if (parent.empty() || cut == std::wstring::npos || cut + 1 >= wide.size()) return "a new folder at " + path;
    return "a new folder called " + wideTextToUtf8(wide.substr(cut + 1)) + " in " + wideTextToUtf8(parent);
}

// {"query":"tax","ext":"pdf","days":7} gives "want me to look for files named like "tax" ending in
// .pdf changed in the last 7 days in your Downloads, Documents, Desktop and Pictures?". A days
// value of 0 or less adds nothing.
std::string searchInWords(const json& a) {
    std::string q = "want me to look for files";
    if (std::string query = argString(a, "query", ""); !query.empty()) q += " named like " + inQuotes(query);
    if (std::string ext = argString(a, "ext", ""); !ext.empty())
        q += " ending in " + (ext.front() == '.' ? ext : "." + ext);
    if (std::int32_t days = jsonIntArg(a, "days", 0); days > 0)
        q += days == 1 ? " changed since yesterday" : " changed in the last " + std::to_string(days) + " days";
    const std::string folder = argString(a, "folder", "");
    return q + (folder.empty() ? " in your Downloads, Documents, Desktop and Pictures" : " in " + pathInWords(folder)) +
           "?";
}

// An unknown word gets the refusal text in place of a question; playPause falls through to the
// general question.
std::string mediaInWords(const json& a) {
    const std::optional<MediaCommand> command = mediaCommandArg(a);
    if (!command) return kMediaRefusal;
    switch (*command) {
        case MediaCommand::play: return "want me to press play?";
        case MediaCommand::pause: return "want me to pause what's playing?";
        case MediaCommand::next: return "want me to skip to the next track?";
        case MediaCommand::previous: return "want me to go back to the previous track?";
        case MediaCommand::stop: return "want me to stop what's playing?";
        case MediaCommand::playPause: break;
    }
    return "want me to play or pause what's playing?";
}

// Only set reads "percent", which defaults to 50 and is clamped to 0–100 for the question, so 130
// is asked as 100 percent.
std::string volumeInWords(const json& a) {
    const std::optional<VolumeAction> action = volumeActionArg(a);
    if (!action) return kVolumeRefusal;
    if (*action == VolumeAction::mute) return "want me to mute the sound?";
    if (*action == VolumeAction::unmute) return "want me to turn the sound back on?";
    if (*action == VolumeAction::up) return "want me to turn the volume up?";
    if (*action == VolumeAction::down) return "want me to turn the volume down?";
    return "want me to set the volume to " + std::to_string(std::clamp(jsonIntArg(a, "percent", 50), 0, 100)) +
           " percent?";
}

// A label takes precedence over coordinates, and coordinates are used only when both x and y are
// present.
std::string clickInWords(const json& a) {
    const std::string verb = argBool(a, "right", false) ? "right-click" : "click";
    if (std::string label = argString(a, "label", ""); !label.empty()) return "want me to " + verb + " " + inQuotes(label) + "?";
    if (a.is_object() && a.contains("x") && a.contains("y"))
        return "want me to " + verb + " the screen at " + std::to_string(jsonIntArg(a, "x", 0)) + ", " +
               std::to_string(jsonIntArg(a, "y", 0)) + "?";
    return "want me to " + verb + " there?";
}

std::string clipWriteInWords(const json& a) {
    const std::string text = argString(a, "text", "");
    if (text.empty()) return "want me to clear the clipboard?";
    return "want me to copy " + inQuotes(text) + " to the clipboard?";
}

}  // namespace

namespace desktop_rules {

// A linear search of a static table built on the first call. Names not listed, among them
// sys.setting, file.delete and dev.run, get an empty function.
Question desktopToolQuestion(std::string_view tool) {
    static const std::pair<std::string_view, Question> questions[] = {
        {"sys.volume", volumeInWords},
        {"sys.media", mediaInWords},
        {"music.play",
         [](const json& a) {
             const std::string query = argString(a, "query", "");
             const std::optional<MusicApp> app = musicAppArg(a);
             if (!app) return std::string(kMusicAppRefusal);
             const std::string where = *app == MusicApp::spotify ? "Spotify" : "YouTube";
             return query.empty() ? "want me to play something on " + where + "?"
                                  : "want me to play " + inQuotes(query) + " on " + where + "?";
         }},
        {"sys.lock", [](const json&) { return std::string("want me to lock the PC?"); }},
        {"sys.meetingMode",
         [](const json& a) {
             // A missing "on" reads as true, so the question describes everything meeting mode
             // will do.
             return std::string(argBool(a, "on", true)
                                    ? "want me to turn meeting mode on? That mutes the sound, holds notifications, "
                                      "hides the desktop icons and minimizes your windows."
                                    : "want me to turn meeting mode off?");
         }},
        {"web.search",
         [](const json& a) {
             const std::string query = argString(a, "query", "");
             return query.empty() ? "want me to search the web?" : "want me to search the web for " + inQuotes(query) + "?";
         }},
        {"web.open",
         [](const json& a) {
             const std::string url = argString(a, "url", "");
             return url.empty() ? "want me to open that address?" : "want me to open " + url + "?";
         }},
        {"file.search", searchInWords},
        {"file.open",
         [](const json& a) {
             const std::string path = argString(a, "path", "");
             return path.empty() ? "want me to open that file?" : "want me to open " + pathInWords(path) + "?";
         }},
        {"file.newFolder",
         [](const json& a) {
             const std::string path = argString(a, "path", "");
             return path.empty() ? "want me to make a new folder?" : "want me to make " + newFolderInWords(path) + "?";
         }},
        {"clip.write", clipWriteInWords},
        {"clip.read", [](const json&) { return std::string("want me to read what's on the clipboard?"); }},
        {"app.launch",
         [](const json& a) {
             const std::string name = argString(a, "name", "");
             return name.empty() ? "want me to open that app?" : "want me to open " + name + "?";
         }},
        {"app.focus",
         [](const json& a) {
             const std::string name = argString(a, "name", "");
             return name.empty() ? "want me to switch to that window?" : "want me to switch to " + name + "?";
         }},
        {"app.close", [](const json&) { return std::string("want me to close that window?"); }},
        {"ui.click", clickInWords},
        {"ui.hotkey", [](const json&) { return std::string("want me to press those keys?"); }},
        {"ui.scroll",
         [](const json& a) {
             // A missing amount is -3 and reads "scroll down 3 steps?"; a negative amount means
             // down, and a size of 1 reads "a step".
             const std::int32_t amount = jsonIntArg(a, "amount", -3);
             if (amount == 0) return std::string("want me to scroll?");
             const std::int32_t steps = amount < 0 ? -amount : amount;
             return std::string("want me to scroll ") + (amount < 0 ? "down" : "up") +
                    (steps == 1 ? " a step?" : " " + std::to_string(steps) + " steps?");
         }},
        {"ui.read", [](const json&) { return std::string("want me to read the window in front?"); }},
        {"ui.elements", [](const json&) { return std::string("want me to list the buttons and fields in the window in front?"); }},
        {"ui.ocr",
         [](const json& a) {
             // The area question is asked only when both w and h are present and full is not true.
             const bool area = a.is_object() && a.contains("w") && a.contains("h") && !argBool(a, "full", false);
             return std::string(area ? "want me to read the text in that part of the screen?"
                                     : "want me to read the text on the screen?");
         }},
    };
    for (const auto& [name, question] : questions)
        if (name == tool) return question;
    return {};
}

}  // namespace desktop_rules

using namespace desktop_rules;

namespace {

// The refusal of a value off its table; a value of the wrong type is left to
// the handler, which names the argument.
Question refusing(const char* key, bool (*known)(const json&), const char* refusal) {
    // Captures the key, the checker and the text, all pointers to static data. Non-object
    // arguments and non-string values get no refusal here; a missing key is judged by known, which
    // reads the key's default.
    return [key, known, refusal](const json& a) -> std::string {
        if (!a.is_object()) return {};
        if (auto it = a.find(key); it != a.end() && !it->is_string()) return {};
        return known(a) ? std::string() : std::string(refusal);
    };
}

}  // namespace

std::vector<ToolSpec> desktopToolSpecs() {
    // Each spec takes its question from desktopToolQuestion by name; only the three tools with
    // word tables also get a refusal and choices.
    auto spec = [](const char* name, std::int32_t risk, ToolResult (*run)(const json&)) {
        ToolSpec s;
        s.name = name;
        s.risk = risk;
        s.run = run;
        s.question = desktopToolQuestion(name);
        if (s.name == "sys.volume") {
            // The captureless lambdas convert to the plain function pointer that refusing takes.
            s.refuses = refusing("action", [](const json& a) { return volumeActionArg(a).has_value(); }, kVolumeRefusal);
            s.choices = {volumeActionChoice()};
        } else if (s.name == "sys.media") {
            s.refuses = refusing("action", [](const json& a) { return mediaCommandArg(a).has_value(); }, kMediaRefusal);
            s.choices = {mediaCommandChoice()};
        } else if (s.name == "music.play") {
            s.refuses = refusing("app", [](const json& a) { return musicAppArg(a).has_value(); }, kMusicAppRefusal);
            s.choices = {musicAppChoice()};
        }
        return s;
    };
    // The second field is 0 for most tools, 1 for sys.setting, sys.lock and dev.run, and 2 for
    // file.delete alone.
    return {
        spec("sys.volume", 0, sysVolumeToolRun),         spec("sys.media", 0, sysMediaToolRun),
        spec("music.play", 0, musicPlayToolRun),         spec("sys.setting", 1, sysSettingToolRun),
        spec("sys.lock", 1, sysLockToolRun),             spec("sys.meetingMode", 0, sysMeetingModeToolRun),
        spec("web.search", 0, webSearchToolRun),         spec("web.open", 0, webOpenToolRun),
        spec("file.search", 0, fileSearchToolRun),       spec("file.open", 0, fileOpenToolRun),
        spec("file.newFolder", 0, fileNewFolderToolRun), spec("file.delete", 2, fileDeleteToolRun),
        spec("clip.write", 0, clipWriteToolRun),         spec("clip.read", 0, clipReadToolRun),
        spec("dev.run", 1, devRunToolRun),
    };
}

}  // namespace tamsel
