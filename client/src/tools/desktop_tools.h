#pragma once
// The desktop tools that change sound, media, settings pages, meeting mode,
// open addresses and files, find, make and delete files, use the clipboard
// and run a command. Each acts on the PC only through the ports below, so the
// rules (bounds, refusals, the texts the service reads) are the same on
// Windows and in the host tests, where fakes stand in for the system.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/key_chord.h"
#include "agent/tools.h"
#include "base/seam.h"
#include "capture/capture.h"
#include "maintenance/delete_guard.h"
#include "maintenance/walk.h"
#include "tools/ocr_text.h"

namespace tamsel {

// --- Argument readers ------------------------------------------------------

// A number argument as a 32-bit integer (a fraction cut toward zero, held
// inside the 32-bit range); def for a missing key, any other JSON type, or
// arguments that are not an object.
std::int32_t jsonIntArg(const nlohmann::json& args, const char* key, std::int32_t def);

// Percent-encoding of every byte but ASCII letters, digits and "-", "." "_" "~".
std::string encodeSearchQuery(std::string_view utf8);

// --- Limits ----------------------------------------------------------------

inline constexpr std::size_t kClipWriteMaxBytes = 1048576;
inline constexpr std::size_t kClipReadMaxBytes = 8000;
inline constexpr std::size_t kDevRunOutputMaxBytes = 12000;
inline constexpr std::uint32_t kDevRunLimitMs = 20000;
// cmd.exe takes a command line of at most 8191 characters.
inline constexpr std::size_t kDevRunCommandMaxBytes = 8000;
inline constexpr std::int32_t kFileSearchMaxFiles = 30000;
inline constexpr std::int32_t kFileSearchMaxDepth = 5;
inline constexpr std::size_t kFileSearchMaxHits = 8;

// The virtual-key codes of the media keys.
inline constexpr std::uint16_t kVkMediaNext = 0xB0;
inline constexpr std::uint16_t kVkMediaPrev = 0xB1;
inline constexpr std::uint16_t kVkMediaStop = 0xB2;
inline constexpr std::uint16_t kVkMediaPlayPause = 0xB3;

// What a media player can be asked to do. Play and pause are their own
// commands: a toggle sent as "pause" to a paused player starts it.
enum class MediaCommand { play, pause, playPause, next, previous, stop };
// What a media session's player is doing, in the runtime's own order;
// unknown when it could not be read.
enum class PlaybackState { closed, opened, changing, stopped, playing, paused, unknown };
// The system's current media session, reached for one command.
struct MediaSessionAccess {
    enum class Reach {
        unavailable,  // this system keeps no media sessions (older systems, Wine)
        failed,       // it keeps them, but the session manager did not answer
        noSession,    // no player holds the current session
        ok,
    };
    Reach reach = Reach::unavailable;
    PlaybackState state = PlaybackState::unknown;
    // Asks the current player; none when the call failed or passed its time.
    std::function<std::optional<bool>(MediaCommand)> send;
};
// The command an action word (lower case) names; none for a word it does not know.
std::optional<MediaCommand> mediaCommandFor(std::string_view action);

// The input and screen-reading tools' bounds.
inline constexpr std::size_t kUiTypeMaxUnits = 2000;   // 2 ms each: well inside a task's time
inline constexpr std::int32_t kUiScrollMaxNotches = 100;
inline constexpr std::size_t kHotkeyMaxKeys = 8;
inline constexpr std::size_t kForegroundMaxControls = 64;
inline constexpr std::size_t kUiFindMaxElements = 4000;
inline constexpr std::size_t kUiElementsMaxExamined = 3000;
inline constexpr std::size_t kUiElementsMaxListed = 120;
inline constexpr std::size_t kUiReadMaxElements = 600;
inline constexpr std::size_t kUiReadMaxBytes = 6000;
inline constexpr std::int64_t kOcrMaxSide = 8192;
inline constexpr std::size_t kOcrMaxBytes = 4000;
inline constexpr std::int32_t kStartMenuMaxDepth = 8;
inline constexpr std::int32_t kStartMenuMaxEntries = 10000;

// --- The screen as the input tools see it -------------------------------------

// The roles that ui.elements lists; other is every other kind of control.
enum class UiRole { other, button, checkbox, combobox, edit, link, listitem, menuitem, radio, tab, text, treeitem };
// "button", "edit", ...; empty for other.
const char* uiRoleName(UiRole role);

// One element of the window in front, in the walk's depth-first order.
// Rectangles are physical screen pixels (the tool thread is per-monitor
// aware). The actions are empty when the element has none.
struct UiElement {
    UiRole role = UiRole::other;
    std::optional<std::wstring> name;  // none when it has no name
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    bool offscreen = false;
    std::function<bool()> invoke;                           // its default action
    std::function<bool(const std::wstring& text)> setValue;
    std::function<bool()> focus;
};

enum class UiReach { ok, noAutomation, noWindow, noChildren };
struct UiTree {
    UiReach reach = UiReach::noAutomation;
    std::vector<UiElement> elements;
};

// A control of a window: its class and its id.
struct WindowControl {
    std::wstring className;
    std::int32_t id = 0;
};

struct ForegroundWindow {
    bool present = false;
    std::wstring className;
    std::optional<ScreenRect> rect;  // none when it cannot be had
    std::wstring title = {};
    // Its own controls (its children, not theirs), at most
    // kForegroundMaxControls, and the file name of the program it belongs to
    // ("taskmgr.exe"; empty when it cannot be had).
    std::vector<WindowControl> controls = {};
    std::wstring program = {};
};

// One key record of a chord: the virtual key and whether it is the release.
struct KeyStroke {
    std::uint16_t virtualKey = 0;
    bool up = false;
    bool operator==(const KeyStroke&) const = default;
};


// --- Ports -----------------------------------------------------------------

// The default output's volume, reached step by step.
enum class VolumeReach { ok, noAudioSystem, noDevice, noControl };
struct VolumeControl {
    std::function<std::optional<bool>()> muted;
    std::function<bool(bool mute)> setMute;
    std::function<std::optional<float>()> level;  // 0.0 to 1.0
    std::function<bool(float level)> setLevel;
};
struct VolumeAccess {
    VolumeReach reach = VolumeReach::noAudioSystem;
    VolumeControl control;  // usable only when reach is ok
};

struct ClipboardText {
    bool opened = false;    // false: another program holds the clipboard
    bool excluded = false;  // the copying program asked that no one read it
    std::wstring text;      // CF_UNICODETEXT up to its zero; empty when none
};

struct CommandRun {
    bool started = false;
    bool timedOut = false;             // still running at the limit, and ended with all it started
    std::optional<std::int64_t> exit;  // none when it could not be read
    std::string output;                // UTF-8, at most kDevRunOutputMaxBytes
};

struct DesktopPort {
    // Sound and input.
    std::function<VolumeAccess()> openVolume;
    // Sends one key press (down and up); the number of events the system took.
    std::function<std::uint32_t(std::uint16_t virtualKey)> sendKey;
    // The system's current media session, asked first.
    std::function<MediaSessionAccess()> openMediaSession;
    // Where no session can be asked: the command as an app command to the
    // window in front; false when no window took it.
    std::function<bool(MediaCommand)> sendMediaCommand;
    // The shell opens a file, folder or address; false when it refused.
    std::function<bool(const std::wstring& target)> shellOpen;
    std::function<bool()> lockWorkStation;
    // Meeting mode's switches. readToastEnabled: none when the value is
    // missing or unreadable.
    std::function<std::optional<std::uint32_t>()> readToastEnabled;
    std::function<void(std::uint32_t value)> writeToastEnabled;
    std::function<bool()> desktopIconsVisible;
    std::function<void(bool show)> setDesktopIconsVisible;
    std::function<void(bool undo)> minimizeAll;
    // Files. canonical: the final drive-letter name of an existing path
    // (followLinks false: of a link itself).
    std::function<std::optional<std::wstring>(const std::wstring& path, bool followLinks)> canonical;
    std::function<ProtectedPlaces()> protectedPlaces;
    std::function<std::optional<bool>(const std::wstring& path)> isFolder;  // none when gone
    std::function<std::uint64_t(const std::wstring& path, bool folder)> size;
    std::function<bool(const std::wstring& path, std::uint64_t bytes)> binKeeps;
    std::function<bool(const std::wstring& path, std::uint64_t bytes)> recycle;
    std::function<bool(const std::wstring& path)> createFolder;
    // Whether the system would run the file as code when it is opened (its
    // type is a program, script or shortcut).
    std::function<bool(const std::wstring& path)> runsAsCode;
    ListFolder list;  // never enters a link
    std::function<std::uint64_t()> now;  // FILETIME ticks
    // Downloads, Documents, Desktop, Pictures; an unknown one left out.
    std::function<std::vector<std::wstring>()> searchFolders;
    // Clipboard. writeClipboard: false when it could not be opened.
    std::function<bool(const std::wstring& text)> writeClipboard;
    std::function<ClipboardText()> readClipboard;
    // cmd.exe /c command, bounded by limitMs.
    std::function<CommandRun(const std::string& command, std::uint32_t limitMs)> runCommand;

    // The window in front and the controls in it, at most limit of them.
    std::function<ForegroundWindow()> foreground;
    std::function<UiTree(std::size_t limit)> readForeground;
    // The class of the top-level window under a screen point; empty for none.
    std::function<std::wstring(std::int32_t x, std::int32_t y)> windowClassAt;
    // Input: a click (cursor moved there, down and up at once), one chord in
    // one batch, one UTF-16 unit typed, a wheel turn at the cursor, a pause.
    std::function<void(std::int32_t x, std::int32_t y, bool right)> click;
    std::function<void(const std::vector<KeyStroke>& strokes)> sendChord;
    std::function<void(wchar_t unit)> typeUnit;
    std::function<void(std::int32_t delta)> wheel;
    std::function<void(std::uint32_t ms)> pause;
    // The keyboard layout's key for a character: the virtual key in the low
    // byte, shift 0x100, ctrl 0x200, alt 0x400; none when no key types it.
    std::function<std::optional<std::uint16_t>(wchar_t ch)> keyForChar;
    // Top-level windows by title (findWindowByTitle's rule), as opaque ids.
    std::function<std::optional<std::uintptr_t>(const std::wstring& title)> findWindow;
    std::function<void(std::uintptr_t window)> bringToFront;
    std::function<bool(std::uintptr_t window)> postClose;
    // The Start menu's program folders: all users' first, then the user's.
    std::function<std::vector<std::wstring>()> startMenuRoots;
    // What a shortcut starts: its target and arguments as one line; none
    // when the shortcut cannot be read.
    std::function<std::optional<std::wstring>(const std::wstring& shortcut)> shortcutTarget;
    // Screen: the primary monitor, a copy of an area as top-down BGRA rows,
    // and the recogniser over such a copy.
    std::function<ScreenRect()> primaryScreen;
    std::function<bool(const ScreenRect& area, std::vector<std::uint8_t>& bgra)> captureArea;
    std::function<OcrOutcome(const std::vector<std::uint8_t>& bgra, std::int32_t width, std::int32_t height)> recognize;
};

// A port a test installs stands whole: a part it leaves out is missing (the
// tool says "not available on this system"), never this machine's, so a fake
// never reaches the real desktop by omission. Only a port with no part at
// all (what reset installs) gives way to this machine's.
void fillMissing(DesktopPort& installed, const DesktopPort& platform);
// This machine's port (Windows); on the host build every part is empty.
DesktopPort machineDesktopPort();
// The port the tools use, one snapshot per call.
Seam<DesktopPort>& desktopSeam();

// Meeting mode's saved state, process-wide; reset puts the initial values
// back (tests).
struct MeetingModeState {
    bool active = false;
    bool wasMuted = false;
    bool toastsWereEnabled = true;
    bool iconsWereVisible = true;
};
MeetingModeState meetingModeState();
void resetMeetingModeState();

// --- The tools -------------------------------------------------------------

// The protected path fragments of file.delete, lower case.
bool hasProtectedFragment(std::wstring_view canonicalPath);

// A folder about to go to the Recycle Bin as a whole: the rules of a folder to
// empty, except that it may lie in one of the user's folders (it may not be
// or hold one).
CheckedPath checkFolderForDeletion(const std::wstring& raw, const ProtectedPlaces& places,
                                   const Canonicalize& canonicalize);

// --- Input, UI and application tools ------------------------------------------

// A chord parsed: the strokes to send in one batch, or the error text.
struct HotkeyChord {
    std::vector<KeyStroke> strokes;
    std::string error;
};
// keys is read as readSpelledChord reads it, each character through the
// keyboard layout; every part must be understood and at most kHotkeyMaxKeys
// keys are pressed, else nothing is.
HotkeyChord parseHotkey(std::string_view keys,
                        const std::function<std::optional<std::uint16_t>(wchar_t)>& keyForChar);

// The first element whose name equals label ignoring case, else the first
// whose name holds it; only the first kUiFindMaxElements are looked at.
// An empty label finds nothing. With `accept`, only the elements it accepts
// are candidates (the first kUiFindMaxElements are still the ones looked at).
std::optional<std::size_t> findUiElementByName(const std::vector<UiElement>& elements, const std::wstring& label,
                                               const std::function<bool(const UiElement&)>& accept = nullptr);

// A click at a screen point through the ports: refused (false) when the
// window under it is a console, which a right click would paste into.
bool clickAtPoint(const DesktopPort& ports, std::int32_t x, std::int32_t y, bool right);

// Consoles: typed text, Enter or a paste there runs a command.
bool isConsoleWindowClass(std::wstring_view className);

// Windows where typed text and Enter can start a program or run script,
// known by what they are (their class, their own controls, their program),
// never by a title, which is in the user's language.
enum class CommandSurface { none, runDialog, console, newTask, elevation, browser, explorer };
CommandSurface commandSurfaceOf(const ForegroundWindow& window);
// An http or https address, or a bare host with an optional path, and
// nothing a shell or a browser would take as a command.
bool isPlainWebAddress(std::string_view text);
// Why typing text into window must be asked first; empty when it need not.
std::string typingAskReason(const ForegroundWindow& window, const std::string& text);
// Why pressing keys there must be asked first (Enter into a command
// surface); empty when it need not.
std::string hotkeyAskReason(const ForegroundWindow& window, const std::string& keys);

// ui.elements' JSON array of the listed controls.
std::string writeUiElements(const std::vector<UiElement>& elements);

// app.launch's aliases, searched in this order.
struct AppAlias {
    const char* alias;
    const wchar_t* target;
};
extern const AppAlias appAliasTable[24];

// An uninstaller by its name or its command: "uninstall" in it, a program
// named unins*.exe, or msiexec asked to remove (/x, /uninstall).
bool looksLikeUninstaller(std::wstring_view nameOrCommand);

// The first Start-menu shortcut whose name holds name (any case), all roots
// in order, depth first; empty when none. Link folders are not entered, the
// walk stops at kStartMenuMaxDepth and kStartMenuMaxEntries, and uninstallers
// are passed over always: by the shortcut's name, and by what it starts when
// targetOf can read that.
std::wstring findStartMenuShortcut(
    const std::wstring& name, const std::vector<std::wstring>& roots, const ListFolder& list,
    const std::function<std::optional<std::wstring>(const std::wstring& shortcut)>& targetOf = nullptr);

// The 23 desktop tools in their table's order: app.launch, app.focus,
// app.close, ui.click, ui.type, ui.hotkey, ui.scroll, ui.read, then the
// fifteen of desktopToolSpecs.
std::vector<ToolSpec> desktopToolTable();
// ui.elements and ui.ocr, in that order.
std::vector<ToolSpec> screenReadingToolSpecs();

namespace ToolRegistry {
void registerDesktopTools();
void registerScreenReadingTools();
}  // namespace ToolRegistry

// The fifteen records in the order of the desktop table: sys.volume,
// sys.media, music.play, sys.setting, sys.lock, sys.meetingMode, web.search,
// web.open, file.search, file.open, file.newFolder, file.delete, clip.write,
// clip.read, dev.run.
std::vector<ToolSpec> desktopToolSpecs();

}  // namespace tamsel
