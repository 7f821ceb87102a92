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

#include "agent/tools.h"
#include "maintenance/delete_guard.h"
#include "maintenance/walk.h"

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

struct DesktopPorts {
    // Sound and input.
    std::function<VolumeAccess()> openVolume;
    // Sends one key press (down and up); the number of events the system took.
    std::function<std::uint32_t(std::uint16_t virtualKey)> sendKey;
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
};

// This machine's ports (Windows); on the host build every slot is empty and
// a tool whose port is missing fails with "not available on this system".
DesktopPorts machineDesktopPorts();
// Tests install their own; resetDesktopPorts puts this machine's back.
void setDesktopPorts(DesktopPorts ports);
void resetDesktopPorts();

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

// The fifteen records in the order of the desktop table: sys.volume,
// sys.media, music.play, sys.setting, sys.lock, sys.meetingMode, web.search,
// web.open, file.search, file.open, file.newFolder, file.delete, clip.write,
// clip.read, dev.run.
std::vector<ToolSpec> desktopToolSpecs();

}  // namespace tamsel
