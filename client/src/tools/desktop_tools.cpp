#include "tools/desktop_tools.h"

#include "tools/desktop_tool_rules.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "base/text.h"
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

namespace {

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string encodeSearchQuery(std::string_view utf8) { return percentEncode(utf8); }

// --- Ports -----------------------------------------------------------------

namespace {

bool anyPart(const DesktopPort& p) {
    const auto parts = std::tie(
        p.openVolume, p.sendKey, p.shellOpen, p.lockWorkStation, p.readToastEnabled, p.writeToastEnabled,
        p.desktopIconsVisible, p.setDesktopIconsVisible, p.minimizeAll, p.canonical, p.protectedPlaces, p.isFolder,
        p.size, p.binKeeps, p.recycle, p.createFolder, p.runsAsCode, p.list, p.now, p.searchFolders,
        p.writeClipboard, p.readClipboard, p.runCommand, p.foreground, p.readForeground, p.windowClassAt, p.click,
        p.sendChord, p.typeUnit, p.wheel, p.pause, p.keyForChar, p.findWindow, p.bringToFront, p.postClose,
        p.startMenuRoots, p.primaryScreen, p.captureArea, p.recognize);
    // Every part is a std::function: one added to the port and not named
    // above would make a port of only that part give way to this machine's.
    static_assert(sizeof(DesktopPort) == std::tuple_size_v<decltype(parts)> * sizeof(std::function<void()>),
                  "name every part of DesktopPort here");
    return std::apply([](const auto&... part) { return (static_cast<bool>(part) || ...); }, parts);
}

Guarded<MeetingModeState>& meetingState() {
    static Guarded<MeetingModeState> state;
    return state;
}

}  // namespace

void fillMissing(DesktopPort& installed, const DesktopPort& platform) {
    if (!anyPart(installed)) installed = platform;
}

Seam<DesktopPort>& desktopSeam() {
    static Seam<DesktopPort> seam{machineDesktopPort()};
    return seam;
}

// A copy for one call, so a test swapping the port never pulls a function
// out from under a running tool.
DesktopPort desktop_rules::ports() { return desktopSeam().get(); }

MeetingModeState meetingModeState() {
    return meetingState().with([](const MeetingModeState& state) { return state; });
}

void resetMeetingModeState() {
    meetingState().with([](MeetingModeState& state) { state = {}; });
}

// --- Shared rules ----------------------------------------------------------

namespace desktop_rules {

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
    if (args.is_null()) return std::nullopt;
    if (!args.is_object()) return failedResult("the arguments must be a JSON object");
    for (const auto& rule : rules) {
        auto it = args.find(rule.key);
        if (it == args.end()) continue;
        const std::string key = std::string("\"") + rule.key + "\"";
        switch (rule.kind) {
            case ArgKind::text:
            case ArgKind::typed:
            case ArgKind::line: {
                if (!it->is_string()) return failedResult(key + " must be text");
                const auto& s = it->get_ref<const std::string&>();
                if (makeValidUtf8(s) != s) return failedResult(key + " is not valid UTF-8 text");
                if (rule.kind == ArgKind::line &&
                    std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
                    return failedResult(key + " must be one line without control characters");
                if (rule.kind == ArgKind::typed && std::any_of(s.begin(), s.end(), [](char c) {
                        auto u = static_cast<unsigned char>(c);
                        return (u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f;
                    }))
                    return failedResult(key + " holds control characters that can't be typed");
                break;
            }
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

}  // namespace desktop_rules

namespace {

using namespace desktop_rules;

std::string lowerArg(const json& args, const char* key, const std::string& def) {
    return lowerAscii(argString(args, key, def));
}

bool validSettingsPage(std::string_view page) {
    if (page.size() > 64) return false;
    return std::all_of(page.begin(), page.end(), [](char c) {
        return isAsciiAlnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

}  // namespace

// --- Sound, media, settings, lock, meeting mode -----------------------------

namespace {

ToolResult sysVolumeToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"action", ArgKind::text}, {"percent", ArgKind::integer}})) return *bad;
    const DesktopPort p = ports();
    if (!p.openVolume) return unavailable();
    const std::string action = lowerArg(args, "action", "set");
    VolumeAccess volume = p.openVolume();
    switch (volume.reach) {
        case VolumeReach::noAudioSystem: return failedResult("couldn't reach the audio system");
        case VolumeReach::noDevice: return failedResult("no audio output device");
        case VolumeReach::noControl: return failedResult("couldn't reach the volume control");
        case VolumeReach::ok: break;
    }
    VolumeControl& c = volume.control;
    if (!c.setMute || !c.setLevel) return failedResult("couldn't reach the volume control");
    if (action == "mute") {
        c.setMute(true);
        return succeeded("muted");
    }
    if (action == "unmute") {
        c.setMute(false);
        return succeeded("unmuted");
    }
    const float level = (c.level ? c.level() : std::nullopt).value_or(0.5f);
    if (action == "up") {
        c.setMute(false);
        c.setLevel(std::min(level + 0.1f, 1.0f));
        return succeeded("volume up");
    }
    if (action == "down") {
        c.setLevel(std::max(level - 0.1f, 0.0f));
        return succeeded("volume down");
    }
    const auto percent = static_cast<int>(clampInt(jsonIntArg(args, "percent", 50), 0, 100));
    c.setMute(false);
    c.setLevel(static_cast<float>(percent) / 100.0f);
    return succeeded("volume set to " + std::to_string(percent) + "%");
}

// No media session to ask here: the key goes to whatever player the system
// hands media keys to, and nothing answers, so the tool says it was sent.
ToolResult sysMediaToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"action", ArgKind::text}})) return *bad;
    const DesktopPort p = ports();
    if (!p.sendKey) return unavailable();
    const std::string action = lowerArg(args, "action", "playpause");
    std::uint16_t key = kVkMediaPlayPause;
    if (action == "next") key = kVkMediaNext;
    else if (action == "prev" || action == "previous") key = kVkMediaPrev;
    else if (action == "stop") key = kVkMediaStop;
    if (p.sendKey(key) < 2) return failedResult("couldn't reach the media controls");
    return succeeded(cutUtf8(action, 64) + " - sent");
}

ToolResult musicPlayToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"query", ArgKind::text}, {"app", ArgKind::text}})) return *bad;
    const std::string query = argString(args, "query", "");
    if (query.empty()) return failedResult("what should I play?");
    const DesktopPort p = ports();
    if (!p.shellOpen) return unavailable();
    const std::string app = lowerArg(args, "app", "spotify");
    const std::string encoded = encodeSearchQuery(query);
    if (app == "spotify") {
        const std::string uri = "spotify:search:" + encoded;
        if (uri.size() > kMaxUrlLength) return failedResult("that's too long to search for");
        if (!p.shellOpen(utf8ToWideText(uri)))
            return failedResult(
                "I couldn't find Spotify on this pc - is it installed? I can open it in your browser instead.");
        return succeeded("opened Spotify to results for \"" + query + "\" - playing the top one", true);
    }
    const std::string address = "https://www.youtube.com/results?search_query=" + encoded;
    if (!isOpenableUrl(address)) return failedResult("that's too long to search for");
    if (!p.shellOpen(utf8ToWideText(address))) return failedResult("couldn't open the browser search");
    return succeeded("searching " + query + " to play", true);
}

ToolResult sysSettingToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"page", ArgKind::text}})) return *bad;
    const std::string page = argString(args, "page", "");
    // The page goes into a URI the shell hands on: only a page name may.
    if (!validSettingsPage(page)) return failedResult("that isn't the name of a settings page");
    const DesktopPort p = ports();
    if (!p.shellOpen) return unavailable();
    if (!p.shellOpen(utf8ToWideText("ms-settings:" + page))) return failedResult("couldn't open settings");
    return succeeded("opened settings at " + page, true);
}

ToolResult sysLockToolRun(const json& args) {
    if (auto bad = badArguments(args, {})) return *bad;
    const DesktopPort p = ports();
    if (!p.lockWorkStation) return unavailable();
    if (!p.lockWorkStation()) return failedResult("couldn't lock the pc");
    return succeeded("locked");
}

ToolResult sysMeetingModeToolRun(const json& args) {
    // {"on":"false"} must not switch it on.
    if (auto bad = badArguments(args, {{"on", ArgKind::boolean}})) return *bad;
    const DesktopPort p = ports();
    if (!p.openVolume || !p.readToastEnabled || !p.writeToastEnabled || !p.desktopIconsVisible ||
        !p.setDesktopIconsVisible || !p.minimizeAll)
        return unavailable();
    auto setMute = [&](bool mute) {
        VolumeAccess v = p.openVolume();
        if (v.reach == VolumeReach::ok && v.control.setMute) v.control.setMute(mute);
    };
    // One switch at a time, across the port calls.
    auto locked = meetingState().lock();
    MeetingModeState& state = *locked;
    if (args.is_object() && !argBool(args, "on", true)) {
        setMute(state.active ? state.wasMuted : false);
        p.writeToastEnabled(state.active ? (state.toastsWereEnabled ? 1u : 0u) : 1u);
        p.setDesktopIconsVisible(state.active ? state.iconsWereVisible : true);
        p.minimizeAll(true);
        state = {};
        return succeeded("meeting mode off - everything's back");
    }
    if (state.active) return succeeded("meeting mode is already on");
    MeetingModeState saved;
    {
        VolumeAccess v = p.openVolume();
        saved.wasMuted = v.reach == VolumeReach::ok && v.control.muted && v.control.muted().value_or(false);
    }
    saved.toastsWereEnabled = p.readToastEnabled().value_or(1) != 0;
    saved.iconsWereVisible = p.desktopIconsVisible();
    setMute(true);
    p.writeToastEnabled(0);
    p.setDesktopIconsVisible(false);
    p.minimizeAll(false);
    saved.active = true;
    state = saved;
    ToolResult r = succeeded("meeting mode on: muted, notifications off, desktop hidden");
    r.say = "you're clear - say the word to put it all back after";
    return r;
}

// --- Web -------------------------------------------------------------------

ToolResult webSearchToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"query", ArgKind::text}})) return *bad;
    const std::string query = argString(args, "query", "");
    if (query.empty()) return failedResult("no search query");
    const std::string address = "https://www.google.com/search?q=" + percentEncode(query, "");
    if (!isOpenableUrl(address)) return failedResult("that search is too long");
    const DesktopPort p = ports();
    if (!p.shellOpen) return unavailable();
    if (!p.shellOpen(utf8ToWideText(address))) return failedResult("couldn't open the browser");
    return succeeded("searched the web for " + query, true);
}

// The address to open, or nothing: only absolute http and https addresses,
// their scheme written lower-case; a bare host gets https. Anything with
// another scheme, a backslash or a leading slash is not a web address, and
// the shell would run or open it as a file.
std::optional<std::string> webAddress(const std::string& url) {
    if (url.empty() || url.find('\\') != std::string::npos || url.front() == '/') return std::nullopt;
    std::size_t colon = url.find(':');
    bool scheme = false;
    if (colon != std::string::npos && colon > 0 && isAsciiAlnum(static_cast<unsigned char>(url[0])) && !(url[0] >= '0' && url[0] <= '9')) {
        scheme = std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return isAsciiAlnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
        // "host:8080/path" is a host and a port, not a scheme.
        std::size_t digits = colon + 1;
        while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9') ++digits;
        if (scheme && digits > colon + 1 && (digits == url.size() || url[digits] == '/')) scheme = false;
    }
    std::string out;
    if (scheme) {
        std::string name = lowerAscii(url.substr(0, colon));
        if ((name != "http" && name != "https") || url.compare(colon, 3, "://") != 0) return std::nullopt;
        out = name + url.substr(colon);
    } else {
        out = "https://" + url;
    }
    const std::size_t host = out.find("://") + 3;
    if (host >= out.size() || out[host] == '/') return std::nullopt;
    if (!isOpenableUrl(out)) return std::nullopt;
    return out;
}

ToolResult webOpenToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"url", ArgKind::text}})) return *bad;
    const std::string url = argString(args, "url", "");
    if (url.empty()) return failedResult("no url");
    std::optional<std::string> address = webAddress(url);
    if (!address) return failedResult("I can only open web addresses");
    const DesktopPort p = ports();
    if (!p.shellOpen) return unavailable();
    if (!p.shellOpen(utf8ToWideText(*address))) return failedResult("couldn't open " + *address);
    return succeeded("opened " + *address, true);
}

// --- Files -----------------------------------------------------------------

// The last component of a path (after its last backslash).
std::wstring_view leafOf(std::wstring_view path) {
    std::size_t cut = path.find_last_of(L'\\');
    return cut == std::wstring_view::npos ? path : path.substr(cut + 1);
}

bool isPathFormRefusal(PathRefusal r) {
    return r == PathRefusal::deviceForm || r == PathRefusal::share || r == PathRefusal::wildcard ||
           r == PathRefusal::relative || r == PathRefusal::empty;
}

const char* kFullPathOnly = "I can only work with a full path on this pc's drives, like C:\\Users\\you\\file.txt";

// The extension of a file name from its last ".", lower case; none for a
// name whose only "." is its first character.
std::string lowerExtension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return lowerAscii(name.substr(dot));
}

struct SearchHit {
    std::wstring path;
    std::uint64_t lastWrite = 0;
};

constexpr std::uint64_t kTicksPerHour = 36000000000ull;

std::uint64_t ageDays(std::uint64_t now, std::uint64_t lastWrite) {
    return now > lastWrite ? (now - lastWrite) / kTicksPerHour / 24 : 0;
}

struct SearchWalk {
    const ListFolder& list;
    const std::vector<std::string>& words;
    const std::string& ext;
    std::int32_t days;
    std::uint64_t now;
    std::int32_t examined = 0;
    std::vector<SearchHit> hits;

    void walk(const std::wstring& folder, std::int32_t level) {
        if (level > kFileSearchMaxDepth || examined >= kFileSearchMaxFiles) return;
        std::vector<std::wstring> subfolders;
        list(folder, L"*", [&](const DirEntry& e) {
            if (examined >= kFileSearchMaxFiles) return false;
            if (e.isDotOrDotDot() || e.isReparse()) return true;  // links are neither entered nor matched
            if (e.isDir()) {
                subfolders.push_back(joinPath(folder, e.name));
                return true;
            }
            ++examined;
            const std::string name = wideTextToUtf8(e.name);
            if (!ext.empty() && lowerExtension(name) != ext) return true;
            const std::string lower = lowerAscii(name);
            for (const auto& w : words)
                if (lower.find(w) == std::string::npos) return true;
            if (e.lastWrite == 0) return true;
            if (days > 0 && ageDays(now, e.lastWrite) > static_cast<std::uint64_t>(days)) return true;
            hits.push_back({joinPath(folder, e.name), e.lastWrite});
            return true;
        });
        for (const auto& sub : subfolders) walk(sub, level + 1);
    }
};

ToolResult fileSearchToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"query", ArgKind::text},
                                       {"ext", ArgKind::text},
                                       {"days", ArgKind::integer},
                                       {"folder", ArgKind::line}}))
        return *bad;
    const std::string query = lowerArg(args, "query", "");
    std::string ext = lowerArg(args, "ext", "");
    if (!ext.empty() && ext.front() != '.') ext = "." + ext;
    const std::int32_t days = jsonIntArg(args, "days", 0);
    const std::string folder = argString(args, "folder", "");
    if (query.empty() && ext.empty()) return failedResult("need at least a few words of the name or a file type");
    std::vector<std::string> words;
    for (std::size_t i = 0; i < query.size();) {
        std::size_t end = std::min(query.find(' ', i), query.size());
        if (end > i) words.push_back(query.substr(i, end - i));
        i = end + 1;
    }
    const DesktopPort p = ports();
    if (!p.list || !p.now || !p.searchFolders || !p.canonical) return unavailable();
    std::vector<std::wstring> folders;
    if (!folder.empty()) {
        const std::wstring raw = utf8ToWideText(folder);
        PathRefusal refusal = rawPathRefusal(raw);
        if (refusal != PathRefusal::none) return failedResult(kFullPathOnly);
        std::optional<std::wstring> checked = p.canonical(raw, true);
        if (!checked || rawPathRefusal(*checked) == PathRefusal::share ||
            rawPathRefusal(*checked) == PathRefusal::deviceForm)
            return failedResult("couldn't find the folder " + folder);
        folders.push_back(*checked);
    } else {
        folders = p.searchFolders();
    }
    SearchWalk walk{p.list, words, ext, days, p.now(), 0, {}};
    for (const auto& f : folders) {
        if (walk.examined >= kFileSearchMaxFiles) break;
        walk.walk(f, 1);
    }
    if (walk.hits.empty()) return succeeded("no files matching that - try fewer words, or tell me the folder");
    std::stable_sort(walk.hits.begin(), walk.hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.lastWrite > b.lastWrite; });
    std::string out;
    for (std::size_t i = 0; i < walk.hits.size() && i < kFileSearchMaxHits; ++i) {
        const SearchHit& h = walk.hits[i];
        std::uint64_t age = ageDays(walk.now, h.lastWrite);
        std::wstring_view name = leafOf(h.path);
        if (!out.empty()) out += "; ";
        out += wideTextToUtf8(name) + " - " + wideTextToUtf8(h.path) + " (" +
               (age == 0 ? std::string("today") : std::to_string(age) + "d ago") + ")";
    }
    return succeeded(out);
}

// Types the shell would run rather than show, whatever this machine's
// associations say: risk 0 must never start code.
bool runsAsCodeByName(std::wstring_view path) {
    static const char* const kTypes[] = {".exe", ".com", ".bat", ".cmd", ".pif", ".lnk", ".url", ".hta", ".js",
                                         ".jse", ".vbs", ".vbe", ".wsf", ".wsh", ".msi", ".msp", ".scr", ".cpl",
                                         ".ps1", ".psm1", ".reg", ".jar", ".appref-ms", ".application"};
    std::string name = wideTextToUtf8(leafOf(path));
    // Trailing dots and blanks are dropped by the file system: "x.exe." runs.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    const std::string ext = lowerExtension(name);
    return std::find(std::begin(kTypes), std::end(kTypes), ext) != std::end(kTypes);
}

ToolResult fileOpenToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"path", ArgKind::line}})) return *bad;
    const std::string path = argString(args, "path", "");
    if (path.empty()) return failedResult("no path");
    const std::wstring raw = utf8ToWideText(path);
    PathRefusal refusal = rawPathRefusal(raw);
    if (refusal != PathRefusal::none) return failedResult(kFullPathOnly);
    const DesktopPort p = ports();
    if (!p.canonical || !p.isFolder || !p.runsAsCode || !p.shellOpen) return unavailable();
    std::optional<std::wstring> checked = p.canonical(raw, true);
    if (!checked) return failedResult("couldn't find " + path);
    refusal = rawPathRefusal(*checked);
    if (refusal != PathRefusal::none) return failedResult(kFullPathOnly);
    std::optional<bool> folder = p.isFolder(*checked);
    if (!folder) return failedResult("couldn't find " + path);
    if (!*folder && (runsAsCodeByName(raw) || runsAsCodeByName(*checked) || p.runsAsCode(*checked)))
        return failedResult("I won't open " + path + " - it's a program, script or shortcut that would run");
    if (!p.shellOpen(*checked)) return failedResult("couldn't open " + path);
    return succeeded("opened " + path, true);
}

ToolResult fileNewFolderToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"path", ArgKind::line}})) return *bad;
    const std::string path = argString(args, "path", "");
    if (path.empty()) return failedResult("no path");
    const std::wstring raw(trimTrailingSeparators(withBackslashes(utf8ToWideText(path))));
    PathRefusal refusal = rawPathRefusal(raw);
    if (isPathFormRefusal(refusal)) return failedResult(kFullPathOnly);
    const DesktopPort p = ports();
    if (!p.canonical || !p.createFolder) return unavailable();
    const std::wstring_view parent = parentOf(raw);
    const std::wstring leaf(parent.empty() ? std::wstring_view() : leafOf(raw));
    if (refusal != PathRefusal::none || parent.empty() || leaf.empty() || leaf == L"." || leaf == L"..")
        return failedResult("couldn't create " + path);
    std::optional<std::wstring> home = p.canonical(std::wstring(parent), true);
    if (!home) return failedResult("couldn't create " + path + " - its parent folder isn't there");
    const std::wstring target = joinPath(*home, leaf);
    if (rawPathRefusal(target) != PathRefusal::none) return failedResult(kFullPathOnly);
    if (!p.createFolder(target)) return failedResult("couldn't create " + path);
    return succeeded("created " + path);
}

ToolResult fileDeleteToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"path", ArgKind::line}})) return *bad;
    const std::string path = argString(args, "path", "");
    if (path.empty()) return failedResult("no path");
    const DesktopPort p = ports();
    if (!p.canonical || !p.protectedPlaces || !p.isFolder || !p.size || !p.binKeeps || !p.recycle)
        return unavailable();
    const ProtectedPlaces places = p.protectedPlaces();
    PathRefusal refusal = PathRefusal::none;
    bool gone = false;
    RecycleSeams seams;
    seams.guardFile = [&](const std::wstring& raw) {
        CheckedPath c = checkFileForDeletion(raw, places, [&](const std::wstring& x) { return p.canonical(x, false); });
        if (c.ok() && hasProtectedFragment(c.path)) c.refusal = PathRefusal::protectedPlace;
        refusal = c.refusal;
        return c;
    };
    seams.guardFolder = [&](const std::wstring& raw) {
        CheckedPath c = checkFolderForDeletion(raw, places, [&](const std::wstring& x) { return p.canonical(x, true); });
        if (c.ok() && hasProtectedFragment(c.path)) c.refusal = PathRefusal::protectedPlace;
        refusal = c.refusal;
        return c;
    };
    seams.isFolder = [&](const std::wstring& x) {
        std::optional<bool> f = p.isFolder(x);
        gone = !f;
        return f;
    };
    seams.size = p.size;
    seams.binKeeps = p.binKeeps;
    seams.shellRecycle = p.recycle;
    // The assistant never raises an elevation prompt of its own: what the
    // shell cannot recycle stays where it is.
    seams.run = [](std::string_view) { return std::uint32_t{1}; };
    switch (recycleFile(path, seams)) {
        case kRecycleDone: return succeeded("moved to the recycle bin: " + path);
        case kRecycleEmptyPath: return failedResult("no path");
        case kRecycleNotKept:
            return failedResult("the Recycle Bin wouldn't keep " + path +
                                " - it would be gone for good, so I left it alone");
        case kRecycleProtected:
            if (gone || refusal == PathRefusal::unresolved) return failedResult("couldn't find " + path);
            if (isPathFormRefusal(refusal)) return failedResult(kFullPathOnly);
            return failedResult("that's a protected system location - I won't delete " + path +
                                ". It's not something a cleanup should touch.");
        default: return failedResult("couldn't delete " + path);
    }
}

// --- Clipboard and commands -------------------------------------------------

ToolResult clipWriteToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"text", ArgKind::text}})) return *bad;
    const std::string text = argString(args, "text", "");
    if (text.size() > kClipWriteMaxBytes) return failedResult("that's too much text for the clipboard (1 MiB at most)");
    const DesktopPort p = ports();
    if (!p.writeClipboard) return unavailable();
    if (!p.writeClipboard(utf8ToWideText(text))) return failedResult("clipboard busy");
    return succeeded("copied to the clipboard");
}

ToolResult clipReadToolRun(const json& args) {
    if (auto bad = badArguments(args, {})) return *bad;
    const DesktopPort p = ports();
    if (!p.readClipboard) return unavailable();
    ClipboardText clip = p.readClipboard();
    if (!clip.opened) return failedResult("clipboard busy");
    // A password manager marks what it copies; that text is not the
    // assistant's to send to the service.
    if (clip.excluded) return succeeded("(the clipboard holds private text, such as a password - I didn't read it)");
    const std::string text = wideTextToUtf8(clip.text);
    if (text.empty()) return succeeded("(clipboard is empty)");
    if (text.size() <= kClipReadMaxBytes) return succeeded(text);
    return succeeded(cutUtf8(text, kClipReadMaxBytes) + "\n(cut: the clipboard holds " + std::to_string(text.size()) +
                     " bytes of text)");
}

ToolResult devRunToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"command", ArgKind::line}})) return *bad;
    const std::string command = argString(args, "command", "");
    if (command.empty()) return failedResult("no command");
    if (command.size() > kDevRunCommandMaxBytes) return failedResult("that command is too long");
    const DesktopPort p = ports();
    if (!p.runCommand) return unavailable();
    CommandRun run = p.runCommand(command, kDevRunLimitMs);
    if (!run.started) return failedResult("couldn't start the command");
    std::string output = cutUtf8(run.output, kDevRunOutputMaxBytes);
    if (output.empty()) output = "(no output)";
    if (run.timedOut)
        return failedResult(output + "\n(still running after " + std::to_string(kDevRunLimitMs / 1000) +
                            " s - I ended it and everything it started)");
    if (!run.exit) return failedResult(output + "\n(couldn't read how it ended)");
    if (*run.exit != 0) return failedResult(output);
    return succeeded(output);
}

}  // namespace

bool hasProtectedFragment(std::wstring_view canonicalPath) {
    static const char* const kFragments[] = {"\\system32",           "\\syswow64",
                                             "\\appdata\\local\\microsoft", "\\appdata\\roaming\\microsoft",
                                             "\\appdata\\locallow\\microsoft", "\\appdata\\local\\packages"};
    const std::string lower = lowerAscii(wideTextToUtf8(withBackslashes(canonicalPath)));
    return std::any_of(std::begin(kFragments), std::end(kFragments),
                       [&](const char* f) { return lower.find(f) != std::string::npos; });
}

CheckedPath checkFolderForDeletion(const std::wstring& raw, const ProtectedPlaces& places,
                                   const Canonicalize& canonicalize) {
    ProtectedPlaces inner = places;
    inner.userFolders.clear();
    CheckedPath out = checkFolderToEmpty(raw, inner, canonicalize);
    if (!out.ok()) return out;
    for (const auto& folder : places.userFolders)
        if (!folder.empty() && pathIsUnder(folder, out.path)) out.refusal = PathRefusal::protectedPlace;
    return out;
}

std::vector<ToolSpec> desktopToolSpecs() {
    auto spec = [](const char* name, std::int32_t risk, ToolResult (*run)(const json&)) {
        ToolSpec s;
        s.name = name;
        s.risk = risk;
        s.run = run;
        return s;
    };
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
