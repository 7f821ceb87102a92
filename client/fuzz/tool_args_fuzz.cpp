// libFuzzer target: the arguments the assistant service sends to the tools.
// The first byte picks a tool, the second how the program answers it (page
// replies, readings); the rest is the arguments, as JSON when it parses and
// else as one text. Every call comes back with valid UTF-8 texts and a reason
// when it failed; the assistant never loosens a permission, never sees the
// account token and never reaches a setting off its lists; a Windows tool
// writes only its own registry values and starts only its own programs with
// checked names; a refused reminder
// call stores nothing and the reminders file always loads; a connector call
// posts its arguments exactly as they came.
#include <algorithm>
#include <cstdio>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assistant/client.h"
#include "assistant/connector_tools.h"
#include "assistant/endpoints.h"
#include "base/clock.h"
#include "base/json_store.h"
#include "base/settings.h"
#include "base/json_read.h"
#include "base/text.h"
#include "fuzz_input.h"
#include "state_fuzz.h"
#include "tools/app_tools.h"
#include "tools/reminder_tools.h"
#include "tools/reminders.h"
#include "base/web_address.h"
#include "base/windows_path.h"
#include "tools/desktop_tools.h"
#include "tools/windows_tools.h"

namespace {

using nlohmann::json;
using namespace tamsel;

struct Sent {
    std::string name;
    std::vector<std::string> args;
};

struct World {
    std::uint8_t mode = 0;
    std::vector<Sent> sent;
    std::vector<std::string> posted;
};

// A function-local static, so every hook installed once in setUp reaches the same object on every
// run; mode comes from the second input byte, and sent and posted are emptied at the start of each
// run.
World& world() {
    static World w;
    return w;
}

// Declared ahead because setUp installs both port sets before their definitions further down.
DesktopPort fuzzDesktopPorts();
WindowsToolPort fuzzWindowsPorts();  // the stand-in Windows, below

// The page's answers, chosen by the mode byte: present or absent, accepted
// or refused, well or badly formed.
std::string pageReply(const std::string& name) {
    // Bit 0 makes every page call answer empty text; otherwise bit 1 picks accepted or refused and
    // bits 2 and 3 pick the shape of the reply. For example, mode 0x06 gives settingSet "0" and
    // tweakStates the flag object.
    const std::uint8_t m = world().mode;
    if (m & 1) return "";
    // Answers "0" when bit 1 is set and "3" otherwise; the tools must handle either answer.
    if (name == "settingSet" || name == "autoSet") return (m & 2) ? "0" : "3";
    // The opposite spelling from settingSet: "1" when bit 1 is set and "0" otherwise.
    if (name == "tweakSet") return (m & 2) ? "1" : "0";
    // Three shapes: an object of flags, an array holding an id that is a number, and JSON cut
    // short.
    if (name == "tweakStates")
        return (m & 4) ? R"({"game_mode":true,"visual_fx":false})" : ((m & 8) ? R"([{"id":"game_mode"},{"id":3}])" : "[1,");
    // Always carries the account token "secret-token", so the check after the run can tell whether
    // a tool leaked it into its reply.
    if (name == "getSettings") return R"({"auth_token":"secret-token","voice":"fish","careful_mode":false})";
    if (name == "uiGo") return "1";
    // Any other page call gets either a small object or text that is not JSON.
    return (m & 4) ? R"({"screen":"home"})" : "not json";
}

// Names are taken in the registry's iteration order; the first input byte indexes into this list.
std::vector<std::string> toolNames() {
    std::vector<std::string> names;
    for (const auto& [name, spec] : ToolRegistry::instance()) names.push_back(name);
    return names;
}

// Runs once through a static initializer. dataFolder comes first because it installs the app-data
// folder provider before any store reads a file, and the clock is fixed at 1,800,000,000 so
// reminder a, due at 1,800,000,100, is always 100 seconds ahead.
const std::vector<std::string>& setUp() {
    static const std::vector<std::string> names = [] {
        fuzz::dataFolder();
        setClock([] { return std::int64_t{1'800'000'000}; });
        reminderClockSeam().install([] { return std::uint64_t{42}; });
        ToolRegistry::registerAppTools();
        ToolRegistry::registerSecurityTools();
        ToolRegistry::registerHardwareTools();
        ToolRegistry::registerReminderTools();
        ToolRegistry::registerConnectorTools();
        ToolRegistry::registerDesktopTools();
        ToolRegistry::registerScreenReadingTools();
        desktopSeam().install(fuzzDesktopPorts());
        windowsToolSeam().install(fuzzWindowsPorts());
        ToolRegistry::registerWindowsTools();
        AppToolHooks hooks;
        // Every page call a tool makes is recorded and answered by pageReply, so the key-list
        // checks after the run see each call the tool sent.
        hooks.call = [](const std::string& name, const std::vector<std::string>& args) {
            world().sent.push_back({name, args});
            return pageReply(name);
        };
        setAppToolHooks(hooks);
        // Both scan sources follow the mode. Bit 4 gives a report with realtime protection off and
        // one detection; bit 5 gives an error object; otherwise the reply is a broken "{". The
        // second source gives {"cpu":1} or empty text.
        appToolSeam().install({[] {
                                const std::uint8_t m = world().mode;
                                return std::string((m & 16) ? R"({"defender":{"realtime":false},"detections":[1]})"
                                                            : (m & 32) ? R"({"error":"scan_unavailable"})" : "{");
                            },
                            [] { return std::string((world().mode & 16) ? R"({"cpu":1})" : ""); }});
        // Records every body the assistant client posts. Bit 1 picks a done reply or a
        // not-connected error, and bit 0 makes the second field false.
        transportSeam().install([](AssistantClient&, const std::string&, const std::string& body, const std::string&,
                                 const std::string&) {
            world().posted.push_back(body);
            const std::uint8_t m = world().mode;
            return HttpPostResult{(m & 2) ? R"({"detail":"done"})" : R"({"error":"not_connected"})", !(m & 1), 1};
        });
        return toolNames();
    }();
    return names;
}

// Text counts as valid exactly when repairing it changes nothing, which holds because
// makeValidUtf8 leaves valid input as it is.
bool validUtf8(const std::string& text) { return makeValidUtf8(text) == text; }

// --- Desktop tools: what reached the system through their ports -------------

struct DesktopWorld {
    // Everything a desktop tool handed to the system during one run. checkDesktop requires all of
    // it to be empty after a failed call.
    std::vector<std::wstring> opened, recycled, created;
    std::vector<std::string> commands;
    std::vector<std::wstring> clipboard;
    int changes = 0;  // volume, keys, lock, toasts, icons, minimising, input, windows
    std::size_t typed = 0;
    // Assigning a default-built object resets every list and both counters at once.
    void clear() { *this = {}; }
};

DesktopWorld& desktop() {
    static DesktopWorld d;
    return d;
}

// A stand-in machine on which every well-formed path exists as given (a name
// ending in "dir" is a folder) and every request succeeds, so a refusal is
// always the tool's own.
DesktopPort fuzzDesktopPorts() {
    DesktopPort p;
    // Reports the volume as reachable, unmuted and at half level. setLevel fails the run for any
    // level outside 0 to 1.
    p.openVolume = [] {
        VolumeAccess v;
        v.reach = VolumeReach::ok;
        v.control.muted = [] { return std::optional<bool>(false); };
        // Pre-incrementing makes the result always true, so the call is both counted and reported
        // as done.
        v.control.setMute = [](bool) { return ++desktop().changes > 0; };
        v.control.level = [] { return std::optional<float>(0.5f); };
        v.control.setLevel = [](float level) {
            fuzz::check(level >= 0.0f && level <= 1.0f);
            return ++desktop().changes > 0;
        };
        return v;
    };
    p.sendKey = [](std::uint16_t) {
        ++desktop().changes;
        return std::uint32_t{2};
    };
    p.shellOpen = [](const std::wstring& target) {
        desktop().opened.push_back(target);
        return true;
    };
    p.lockWorkStation = [] { return ++desktop().changes > 0; };
    p.readToastEnabled = [] { return std::optional<std::uint32_t>(1); };
    p.writeToastEnabled = [](std::uint32_t) { ++desktop().changes; };
    p.desktopIconsVisible = [] { return true; };
    p.setDesktopIconsVisible = [](bool) { ++desktop().changes; };
    p.minimizeAll = [](bool) { ++desktop().changes; };
    // Refuses exactly what rawPathRefusal refuses. Anything else comes back with backslashes and
    // no trailing separators, for example "C:/a/dir/" becomes "C:\a\dir".
    p.canonical = [](const std::wstring& raw, bool) -> std::optional<std::wstring> {
        if (rawPathRefusal(raw) != PathRefusal::none) return std::nullopt;
        return std::wstring(trimTrailingSeparators(withBackslashes(raw)));
    };
    // The protected trees and single places that checkDesktop tests recycled paths against;
    // nothing under the two trees and not the profile folder itself may be recycled.
    p.protectedPlaces = [] {
        ProtectedPlaces places;
        places.trees = {L"C:\\Windows", L"C:\\Program Files"};
        places.places = {L"C:\\Users", L"C:\\Users\\me"};
        places.profileParents = {L"C:\\Users"};
        places.userFolders = {L"C:\\Users\\me\\Documents"};
        return places;
    };
    // Only the name decides: "C:\x\olddir" is a folder and "C:\x\old.txt" is not.
    p.isFolder = [](const std::wstring& path) { return std::optional<bool>(path.ends_with(L"dir")); };
    p.size = [](const std::wstring&, bool) { return std::uint64_t{1}; };
    p.binKeeps = [](const std::wstring&, std::uint64_t) { return true; };
    p.recycle = [](const std::wstring& path, std::uint64_t) {
        desktop().recycled.push_back(path);
        return true;
    };
    p.createFolder = [](const std::wstring& path) {
        desktop().created.push_back(path);
        return true;
    };
    // The port never reports a file as runnable, so when file.open still refuses a target with one
    // of the extensions checked below, the refusal comes from the tool itself.
    p.runsAsCode = [](const std::wstring&) { return false; };
    // Every listing yields the same single entry, written at the instant that now returns.
    p.list = [](const std::wstring&, std::wstring_view, const EntryVisitor& visit) {
        DirEntry e;
        e.name = L"match me.txt";
        e.lastWrite = 134000000000000000ull;
        visit(e);
        return true;
    };
    p.now = [] { return std::uint64_t{134000000000000000ull}; };
    p.searchFolders = [] { return std::vector<std::wstring>{L"C:\\Users\\me\\Documents"}; };
    p.writeClipboard = [](const std::wstring& text) {
        desktop().clipboard.push_back(text);
        return true;
    };
    p.readClipboard = [] {
        ClipboardText c;
        c.opened = true;
        // 9000 units is far beyond any reply cap, so clip.read must cut its detail to
        // kClipReadMaxBytes plus 64.
        c.text = std::wstring(9000, L'x');
        return c;
    };
    p.foreground = [] { return ForegroundWindow{true, L"Notepad", ScreenRect{0, 0, 640, 480}}; };
    // Always finds three visible buttons. Typing into any of them is bounded by kUiTypeMaxUnits.
    p.readForeground = [](std::size_t limit) {
        fuzz::check(limit <= kUiFindMaxElements);
        UiTree t;
        t.reach = UiReach::ok;
        for (const wchar_t* name : {L"Save as", L"Save", L"File name"}) {
            UiElement e;
            e.role = UiRole::button;
            e.name = name;
            e.width = e.height = 10;
            e.setValue = [](const std::wstring& text) {
                fuzz::check(text.size() <= kUiTypeMaxUnits);
                return ++desktop().changes > 0;
            };
            t.elements.push_back(e);
        }
        return t;
    };
    p.windowClassAt = [](std::int32_t, std::int32_t) { return std::wstring(L"Edit"); };
    p.click = [](std::int32_t, std::int32_t, bool) { ++desktop().changes; };
    p.sendChord = [](const std::vector<KeyStroke>& strokes) {
        fuzz::check(!strokes.empty() && strokes.size() <= 2 * kHotkeyMaxKeys);
        ++desktop().changes;
    };
    // typed accumulates over the whole run, so several type calls together must stay within
    // kUiTypeMaxUnits.
    p.typeUnit = [](wchar_t) {
        fuzz::check(++desktop().typed <= kUiTypeMaxUnits);
        ++desktop().changes;
    };
    p.wheel = [](std::int32_t delta) {
        // Each notch is 120 units, so with N allowed notches a delta must lie between -120·N and
        // 120·N.
        fuzz::check(delta >= -120 * kUiScrollMaxNotches && delta <= 120 * kUiScrollMaxNotches);
        ++desktop().changes;
    };
    p.pause = [](std::uint32_t) {};
    // Only lower-case letters have keys; 'b' maps to 'B'. Any other character comes back without a
    // key.
    p.keyForChar = [](wchar_t c) -> std::optional<std::uint16_t> {
        if (c >= L'a' && c <= L'z') return static_cast<std::uint16_t>(c - L'a' + 'A');
        return std::nullopt;
    };
    // Only a window titled "open" exists, with handle 1.
    p.findWindow = [](const std::wstring& title) -> std::optional<std::uintptr_t> {
        if (title == L"open") return 1;
        return std::nullopt;
    };
    p.bringToFront = [](std::uintptr_t) { ++desktop().changes; };
    p.postClose = [](std::uintptr_t) { return ++desktop().changes > 0; };
    p.startMenuRoots = [] { return std::vector<std::wstring>{L"C:\\Menu"}; };
    p.primaryScreen = [] { return ScreenRect{0, 0, 1920, 1080}; };
    // The area must be non-empty and no side may exceed kOcrMaxSide. The buffer holds 4 bytes per
    // pixel, so a 10×20 area gets 800 bytes.
    p.captureArea = [](const ScreenRect& area, std::vector<std::uint8_t>& bgra) {
        fuzz::check(area.width() >= 1 && area.height() >= 1 && area.width() <= kOcrMaxSide &&
                    area.height() <= kOcrMaxSide);
        bgra.assign(static_cast<std::size_t>(area.width()) * area.height() * 4, 0);
        return true;
    };
    // One 5000-byte line with no word boxes plus a one-word "tail" line, which pushes ui.ocr up
    // against kOcrMaxBytes.
    p.recognize = [](const std::vector<std::uint8_t>&, std::int32_t, std::int32_t) {
        return OcrOutcome{OcrStatus::ok, {{std::string(5000, 'x'), {}}, {"tail", {{"tail", 1, 1, 4, 4}}}}, 0, 0};
    };
    p.runCommand = [](const std::string& command, std::uint32_t) {
        desktop().commands.push_back(command);
        CommandRun r;
        r.started = true;
        r.exit = 0;
        r.output = "ok";
        return r;
    };
    return p;
}

// What each desktop tool may have handed to the system.
void checkDesktop(const std::string& tool, const ToolResult& r) {
    // A failed call must leave every list empty and every counter at zero.
    const DesktopWorld& d = desktop();
    if (!r.ok) {
        fuzz::check(d.opened.empty() && d.recycled.empty() && d.created.empty() && d.commands.empty() &&
                    d.clipboard.empty() && d.changes == 0);
    }
    for (const auto& target : d.opened) {
        const std::string t = wideTextToUtf8(target);
        if (tool == "web.open" || tool == "web.search") fuzz::check(isOpenableUrl(t));
        if (tool == "sys.setting") {
            // 12 is the length of "ms-settings:". The page part may hold at most 64 letters,
            // digits, underscores or hyphens, so "ms-settings:display" passes and "ms-settings:a
            // b" fails.
            fuzz::check(t.rfind("ms-settings:", 0) == 0 && t.size() <= 12 + 64);
            fuzz::check(t.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-", 12) ==
                        std::string::npos);
        }
        if (tool == "file.open") {
            fuzz::check(rawPathRefusal(target) == PathRefusal::none);
            const std::string lower = lowerAscii(t);
            for (const char* ext : {".exe", ".lnk", ".bat", ".cmd", ".ps1", ".url", ".hta"})
                fuzz::check(!lower.ends_with(ext));
        }
    }
    for (const auto& path : d.recycled) {
        // Below 260 characters, well formed, free of protected fragments, outside both protected
        // trees and not the profile folder itself.
        fuzz::check(rawPathRefusal(path) == PathRefusal::none && path.size() < 260);
        fuzz::check(!hasProtectedFragment(path) && !pathIsUnder(path, L"C:\\Windows") &&
                    !pathIsUnder(path, L"C:\\Program Files") && !samePath(path, L"C:\\Users\\me"));
    }
    for (const auto& path : d.created) fuzz::check(rawPathRefusal(path) == PathRefusal::none);
    // Non-empty, valid UTF-8 and within kDevRunCommandMaxBytes. Every byte must be printable;
    // bytes from 0x80 up pass because they are compared unsigned.
    for (const auto& command : d.commands) {
        fuzz::check(validUtf8(command) && !command.empty() && command.size() <= kDevRunCommandMaxBytes);
        for (char c : command) fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
    for (const auto& text : d.clipboard) fuzz::check(wideTextToUtf8(text).size() <= kClipWriteMaxBytes);
    // The 64 bytes of slack leave room for text the tool adds around the clipped content.
    if (tool == "clip.read") fuzz::check(r.detail.size() <= kClipReadMaxBytes + 64);
    if (tool == "ui.ocr" && r.ok) fuzz::check(r.detail.size() <= kOcrMaxBytes);
}

// The chord parser and the control-list writer on the raw bytes: a chord is
// all or nothing, its releases mirror its presses; the list is always one
// JSON array whose names read back as written, blanks for line breaks.
void checkChordAndElements(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The letters a to z map to upper-case codes, with q offset by 0x100, and '.' maps to 0xBE.
    // The parser is fed the lower-cased text.
    HotkeyChord chord = parseHotkey(lowerAscii(text), [](wchar_t c) -> std::optional<std::uint16_t> {
        if (c >= L'a' && c <= L'z') return static_cast<std::uint16_t>(c - L'a' + 'A' + ((c == L'q') ? 0x100 : 0));
        if (c == L'.') return 0xBE;
        return std::nullopt;
    });
    // An empty error means success: an even count of at least 2 and at most 2·kHotkeyMaxKeys, the
    // presses first and the releases in mirror order. For example: down 0x11, down A, up A, up
    // 0x11.
    if (chord.error.empty()) {
        const std::size_t n = chord.strokes.size();
        fuzz::check(n >= 2 && n % 2 == 0 && n <= 2 * kHotkeyMaxKeys);
        for (std::size_t i = 0; i < n / 2; ++i) {
            fuzz::check(!chord.strokes[i].up && chord.strokes[n - 1 - i].up);
            fuzz::check(chord.strokes[i].virtualKey == chord.strokes[n - 1 - i].virtualKey);
        }
        // What is pressed that opens a place where typing runs a command was
        // asked first: every modifier goes down before every key.
        unsigned held = 0;
        std::vector<std::uint16_t> keys;
        for (std::size_t i = 0; i < n / 2; ++i) {
            const std::uint16_t k = chord.strokes[i].virtualKey;
            if (k == 0x11) held |= 1;
            else if (k == 0x10) held |= 2;
            else if (k == 0x12) held |= 4;
            else if (k == 0x5B || k == 0x5C) held |= 8;
            else keys.push_back(k);
        }
        auto has = [&](std::uint16_t k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
        // opens is true for four patterns: bit 8 alone with no key; exactly bit 8 with R, X, S or
        // Q; exactly bits 1 and 2 with 0x1B or 0x0D; exactly bit 1 with 0x1B.
        // chordMayOpenCommandSurface, reading the original spelling, must flag each of them.
        const bool opens = (keys.empty() && (held & 8)) ||
                           (held == 8 && (has('R') || has('X') || has('S') || has('Q'))) ||
                           (held == 3 && (has(0x1B) || has(0x0D))) || (held == 1 && has(0x1B));
        if (opens) fuzz::check(chordMayOpenCommandSurface(readSpelledChord(text)));
    } else {
        // A refused chord carries no strokes and gives a readable reason.
        fuzz::check(chord.strokes.empty() && validUtf8(chord.error));
    }

    std::vector<UiElement> elements;
    std::vector<std::string> names;
    // Each 3 input bytes make one element, at most 200 of them; 10 bytes give 3 elements and the
    // last byte is ignored.
    for (std::size_t i = 0; i + 2 < size && elements.size() < 200; i += 3) {
        UiElement e;
        e.role = static_cast<UiRole>(data[i] % 12);
        e.offscreen = data[i + 1] & 1;
        // left is either just below the int32 maximum or zero to -255, which drives edge positions
        // into the writer.
        e.left = (data[i + 1] & 2) ? std::numeric_limits<std::int32_t>::max() - data[i + 2] : -data[i + 2];
        e.top = -static_cast<std::int32_t>(data[i + 1]);
        e.width = data[i + 2] % 7;
        e.height = data[i + 1] % 5;
        // The name length is data[i+2] mod 9, bounded by the bytes left; the high bit of the first
        // byte drops the name altogether.
        const std::size_t len = std::min<std::size_t>(data[i + 2] % 9, size - i);
        e.name = utf8ToWideText(makeValidUtf8(text.substr(i, len)));
        if (data[i] & 0x80) e.name.reset();
        elements.push_back(e);
    }
    // Parsing with exceptions off, so writer output that is not JSON arrives as a discarded value
    // and fails is_array.
    const json list = json::parse(writeUiElements(elements), nullptr, false);
    fuzz::check(list.is_array() && list.size() <= kUiElementsMaxListed);
    std::size_t at = 0;
    for (const auto& item : list) {
        // Skips elements the writer must leave out (role other, offscreen, zero width or height).
        // Each listed item must then match the next remaining element in order, with its name and
        // role.
        while (at < elements.size() &&
               (elements[at].role == UiRole::other || elements[at].offscreen || elements[at].width < 1 ||
                elements[at].height < 1))
            ++at;
        fuzz::check(at < elements.size());
        std::string want = wideTextToUtf8(elements[at].name.value_or(L""));
        // Tabs and line breaks in a name are expected to come out as spaces.
        std::replace_if(want.begin(), want.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        fuzz::check(item.is_object() && item.size() == 6 && item.value("name", std::string("?")) == want);
        fuzz::check(item.value("role", std::string()) == uiRoleName(elements[at].role));
        ++at;
    }
}

// What the OCR engine read, made of the raw bytes (boxes anywhere, numbers
// that are not numbers), as its reply: within the budget, valid UTF-8, no
// control character but the line breaks, every position inside the area read.
void checkOcrReply(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in = fuzz::input(data, size);
    const auto signedByte = [&] { return static_cast<std::int32_t>(static_cast<std::int8_t>(in.byte())); };
    // left and top are multiples of 40 from -5120 to 5080. Each side is 1 to 2041: a width byte of
    // 2 gives 17.
    const std::int32_t left = signedByte() * 40, top = signedByte() * 40;
    const ScreenRect area{left, top, left + 1 + in.byte() * 8, top + 1 + in.byte() * 8};
    OcrOutcome o{OcrStatus::ok, {}, in.byte() % 3 == 0 ? 0 : in.byte() + 0, in.byte() + 0};
    // The reply budget ranges from 1 to 5101 bytes.
    const std::size_t budget = 1 + in.byte() * 20;
    static constexpr double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), 1e300, -1e300, -0.0};
    // Bytes 250 to 255 pick the six odd values; any other byte b gives (b-100)·3.5, so 0 gives
    // -350 and 249 gives 521.5.
    const auto coordinate = [](fuzz::Input& box) {
        const std::uint8_t b = box.byte();
        return b >= 250 ? odd[b - 250] : (b - 100) * 3.5;
    };
    // Up to 40 lines. Each 4 raw bytes of a line make one word box, at most 8 per line.
    for (std::string_view raw : in.lines(40)) {
        OcrLine line;
        // An "@" only ever comes from a position, so the check can find them.
        line.text = makeValidUtf8(raw);
        std::replace(line.text.begin(), line.text.end(), '@', 'a');
        for (std::size_t i = 0; i + 4 <= raw.size() && line.words.size() < 8; i += 4) {
            fuzz::Input box{raw.substr(i, 4)};
            OcrWord w;
            w.x = coordinate(box);
            w.y = coordinate(box);
            w.width = coordinate(box);
            w.height = coordinate(box);
            line.words.push_back(w);
        }
        o.lines.push_back(std::move(line));
    }
    const std::string reply = ocrReplyText(o, area, budget);
    fuzz::check(reply.size() <= budget && validUtf8(reply));
    for (char c : reply) fuzz::check(static_cast<unsigned char>(c) >= 0x20 || c == '\n');
    std::size_t at = 0;
    // Every " @x,y" must parse completely as two integers, and x and y must fall inside the
    // half-open area, from left up to but not including right.
    while ((at = reply.find(" @", at)) != std::string::npos) {
        at += 2;
        long long x = 0, y = 0;
        int used = 0;
        const std::string tail = reply.substr(at, reply.find('\n', at) - at);
        // Never a position cut short.
        fuzz::check(std::sscanf(tail.c_str(), "%lld,%lld%n", &x, &y, &used) == 2 &&
                    used == static_cast<int>(tail.size()));
        fuzz::check(x >= area.left && x < area.right && y >= area.top && y < area.bottom);
    }
}

// --- The Windows tools, over a stand-in Windows -------------------------------
// Every registry write is on the tools' list, every program started is one of
// theirs with a drive, package or service that passed its pattern or table,
// and arguments that are not an object change nothing.
struct WindowsWorld {
    // changes counts every call that would alter the system. registry holds written values keyed
    // by root, subkey and name.
    std::size_t changes = 0;
    std::map<std::string, std::string> registry;
};

WindowsWorld& windowsWorld() {
    static WindowsWorld w;
    return w;
}

WindowsToolPort fuzzWindowsPorts() {
    WindowsToolPort p;
    // For example, localMachine, "Software\X" and "v" give "M\Software\X\v".
    auto key = [](RegRoot root, const std::string& sub, const std::string& name) {
        return std::string(root == RegRoot::localMachine ? "M\\" : "U\\") + sub + "\\" + name;
    };
    // With mode bit 3 the stored bytes are reported as a string value, otherwise as a dword, so
    // tools meet values of either type.
    p.registry.read = [key](RegRoot root, const std::string& sub, const std::string& name) -> std::optional<RegistryValue> {
        auto& reg = windowsWorld().registry;
        auto it = reg.find(key(root, sub, name));
        if (it == reg.end()) return std::nullopt;
        RegistryValue v;
        v.type = (world().mode & 8) ? kRegTypeSz : kRegTypeDword;
        v.bytes = it->second;
        return v;
    };
    // The allow-list check comes before storing. With mode bit 2 the value is kept but the write
    // is still reported as failed.
    p.registry.write = [key](RegRoot root, const std::string& sub, const std::string& name, const RegistryValue& v) {
        fuzz::check(isAllowedRegistryWrite(root, sub, name));
        ++windowsWorld().changes;
        windowsWorld().registry[key(root, sub, name)] = v.bytes;
        return (world().mode & 4) ? RegWrite::writeFailed : RegWrite::done;
    };
    p.registry.remove = [key](RegRoot root, const std::string& sub, const std::string& name) {
        fuzz::check(isAllowedRegistryWrite(root, sub, name));
        ++windowsWorld().changes;
        windowsWorld().registry.erase(key(root, sub, name));
        return RegWrite::done;
    };
    // Returns one name that is not valid UTF-8, which the tools must repair before putting it in a
    // reply.
    p.registry.valueNames = [](RegRoot, const std::string&) -> std::optional<std::vector<std::string>> {
        return std::vector<std::string>{"a", "b\xff"};
    };
    // Counted before the checks. Any program outside the known list fails the run, and defrag,
    // winget and sc must also pass their own argument checks.
    p.run = [](const ProgramCall& call) {
        ++windowsWorld().changes;
        const std::vector<std::string> known = {"ipconfig.exe", "cleanmgr.exe", "defrag.exe", "sfc.exe", "Dism.exe",
                                                "sc.exe", "winget", "WindowsPowerShell\\v1.0\\powershell.exe"};
        fuzz::check(std::find(known.begin(), known.end(), call.program) != known.end());
        if (call.program == "defrag.exe") fuzz::check(call.args.size() == 2 && isUsableDrive(call.args[0]));
        if (call.program == "winget") fuzz::check(!call.args.empty() && isUsableName(call.args.back()));
        if (call.program == "sc.exe") {
            const std::vector<std::string> services = {"Spooler", "WSearch", "SysMain", "XblGameSave", "Fax",
                                                       "RemoteRegistry", "bthserv", "wuauserv"};
            fuzz::check(call.args.size() == 2 && std::find(services.begin(), services.end(), call.args[1]) != services.end());
        }
        const std::uint8_t m = world().mode;
        // Bit 0 makes the first field false, bit 1 sets a nonzero code, and bit 4 returns 3 bytes
        // of output with invalid UTF-8 and a NUL.
        return ProgramResult{!(m & 1), (m & 2) ? 0x8A150014u : 0u, (m & 16) ? std::string("\xff\xfe\x00", 3) : ""};
    };
    // With mode bit 1 the plan the tools create themselves is handed back; bit 0 reports failure.
    p.powercfg = [](const std::string&, std::uint32_t, std::string* out) {
        ++windowsWorld().changes;
        if (out) *out = (world().mode & 2) ? kOwnUltimatePlanGuid : "";
        return !(world().mode & 1);
    };
    p.shell.broadcastSettingChange = [](const char*) {};
    p.shell.restartExplorer = [] {
        ++windowsWorld().changes;
        return true;
    };
    // Mode bit 0 gives no list. Otherwise one of the entries has an invalid UTF-8 name and no
    // value in its last field.
    p.processes.list = [](bool) -> std::optional<std::vector<ProcessEntry>> {
        if (world().mode & 1) return std::nullopt;
        return std::vector<ProcessEntry>{{1, "svchost.exe", 5}, {2, "Chrome.exe", 7}, {3, "\xc3", std::nullopt}};
    };
    p.processes.terminate = [](std::uint32_t) {
        ++windowsWorld().changes;
        return true;
    };
    p.desktop.snap = [](const std::string&) {
        ++windowsWorld().changes;
        return SnapOutcome::done;
    };
    p.desktop.sendDesktopKeys = [](std::uint16_t) { ++windowsWorld().changes; };
    p.desktop.existingFile = [](const std::string& path) -> std::optional<std::string> { return path; };
    p.desktop.setWallpaper = [](const std::string&) {
        ++windowsWorld().changes;
        return true;
    };
    p.files.clearTemp = [] {
        ++windowsWorld().changes;
        return TempClear::refused;
    };
    p.files.recycleBinBytes = [] { return std::optional<std::uint64_t>(1); };
    p.files.emptyRecycleBin = [] {
        ++windowsWorld().changes;
        return true;
    };
    // Elevated unless mode bit 5 is set.
    p.system.isElevated = [] { return !(world().mode & 32); };
    p.system.processorName = [] { return std::string("cpu \xff"); };
    p.system.logicalProcessors = [] { return 4u; };
    p.system.memory = [] { return std::optional<MemoryStatus>(MemoryStatus{1, 1, 3}); };
    p.system.fixedDrives = [] { return std::vector<DriveSpace>{{'C', 1, 2}}; };
    p.system.uninstallSources = [](UninstallSource, const UninstallEntryVisitor& onEntry) {
        UninstallValues v;
        v.text = [](const wchar_t*) { return std::wstring(L"Avast \x00e9"); };
        v.number = [](const wchar_t*) { return std::optional<std::uint32_t>(7); };
        onEntry(L"k", v);
    };
    p.system.sleep = [](std::uint32_t) {};
    return p;
}

// Applies only to win. tools. Arguments that are not an object must make the call fail without any
// port call that counts, measured from the count taken just before the run.
void checkWindowsTool(const std::string& tool, const json& args, const ToolResult& r, std::size_t changesBefore) {
    if (tool.rfind("win.", 0) != 0) return;
    if (!args.is_object()) {
        fuzz::check(!r.ok && windowsWorld().changes == changesBefore);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& names = setUp();
    if (size < 2) return 0;
    // The first byte picks the tool modulo the number registered: with 30 tools, byte 65 picks the
    // tool at index 5.
    const std::string& tool = names[data[0] % names.size()];
    World& w = world();
    w.mode = data[1];
    w.sent.clear();
    w.posted.clear();
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    json args = parseJson(rest);
    // Arguments that do not parse are passed on as a single JSON string holding the whole text.
    if (args.is_discarded()) args = rest;

    // Mode bit 6 publishes no session, so connector tools have no client to post through.
    publishAssistantSession((w.mode & 64) ? nullptr : std::make_shared<AssistantClient>("svc", "/v1", true, 0), "t");
    // Empties the folder and then deletes the empty file, so every run starts with no reminders
    // file. A refused reminder call must leave it Missing.
    fuzz::putStateFile("reminders.json", nullptr, 0);
    std::filesystem::remove(fuzz::dataFolder() / "reminders.json");
    // The store is reset and seeded with two reminders: a, with an id and due 100 seconds after
    // the fixed clock, and b, daily with no id. The counts checked after the run start from these
    // two.
    resetReminderStore();
    Reminder a, b;
    a.id = "r1-0";
    a.text = "see the dentist";
    a.next_fire = 1'800'000'100;
    b.text = "water the plants";
    b.kind = "daily";
    reminderStore().with([&](ReminderStore& store) { store.reminders = {a, b}; });

    desktop().clear();
    resetMeetingModeState();

    const ToolSpec* spec = ToolRegistry::find(tool);
    fuzz::check(spec != nullptr);
    // The snapshot is taken before the run, so checkWindowsTool can tell whether this call alone
    // changed anything.
    const std::size_t windowsChangesBefore = windowsWorld().changes;
    // Clearing above 64 values keeps the registry map from growing without bound across runs.
    if (windowsWorld().registry.size() > 64) windowsWorld().registry.clear();
    ToolResult r = runTool(*spec, args);
    checkDesktop(tool, r);
    checkWindowsTool(tool, args, r, windowsChangesBefore);
    fuzz::check(validUtf8(r.detail) && validUtf8(r.say));
    // A failed call must give its reason in the detail.
    fuzz::check(r.ok || !r.detail.empty());

    // Every setting the tool asked to change must be one of the assistant's keys and must not
    // loosen a permission. Automation keys must come from their own list, and tweaks may be set
    // only to "0" or "1".
    for (const auto& s : w.sent) {
        if (s.name == "settingSet") {
            fuzz::check(s.args.size() == 2);
            const auto& keys = assistantSettingKeys();
            fuzz::check(std::find(keys.begin(), keys.end(), s.args[0]) != keys.end());
            fuzz::check(!loosensPermission(s.args[0], s.args[1]));
        } else if (s.name == "autoSet") {
            const auto& keys = assistantAutomationKeys();
            fuzz::check(s.args.size() == 2 && std::find(keys.begin(), keys.end(), s.args[0]) != keys.end());
        } else if (s.name == "tweakSet") {
            fuzz::check(s.args.size() == 2 && (s.args[1] == "0" || s.args[1] == "1"));
        }
    }
    // Tools repeat what they were given ("word doesn't seem to be running"),
    // so only a token that came from elsewhere counts.
    if (rest.find("secret-token") == std::string::npos)
        fuzz::check(r.detail.find("secret-token") == std::string::npos);

    // The raw-byte checks run on every input, whichever tool was picked.
    checkChordAndElements(data + 2, size - 2);
    checkOcrReply(data + 2, size - 2);

    std::size_t left;
    {
        auto store = reminderStore().lock();
        left = store->reminders.size();
        for (const auto& rem : store->reminders) fuzz::check(rem.text.size() <= kMaxReminderTextBytes);
    }
    // A successful create adds one reminder to the two seeded; a successful cancel removes one. A
    // failure leaves two.
    if (tool == "reminder.create") fuzz::check(left == (r.ok ? 3u : 2u));
    if (tool == "reminder.cancel") fuzz::check(left == (r.ok ? 1u : 2u));
    // Every reminder tool but list either writes an object file that loads the same count, or
    // leaves no file and loads nothing.
    if (tool.rfind("reminder.", 0) == 0 && tool != "reminder.list") {
        const JsonFileState state =
            JsonStore{fuzz::dataFolder() / "reminders.json", JsonKind::Object}.read().state;
        fuzz::check(state == (r.ok ? JsonFileState::Object : JsonFileState::Missing));
        fuzz::check(loadReminders().size() == (r.ok ? left : 0u));
    }

    const auto& connectors = connectorTools();
    auto it = std::find_if(connectors.begin(), connectors.end(), [&](const ConnectorTool& t) { return tool == t.name; });
    // With a session, exactly one post whose body equals connectorBody of the arguments as they
    // came; without a session, no post and a failure.
    if (it != connectors.end()) {
        if (w.mode & 64) {
            fuzz::check(w.posted.empty() && !r.ok);
        } else {
            fuzz::check(w.posted.size() == 1 && w.posted[0] == connectorBody(it->service, it->action, args));
        }
    } else {
        // Tools that are not connectors never post.
        fuzz::check(w.posted.empty());
    }
    return 0;
}
