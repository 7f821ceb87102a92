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


std::string encodeSearchQuery(std::string_view utf8) { return percentEncode(utf8); }

// --- Ports -----------------------------------------------------------------

namespace {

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

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string lowerArg(const json& args, const char* key, const std::string& def) {
    return lowerAscii(argString(args, key, def));
}

}  // namespace desktop_rules

using namespace desktop_rules;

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
