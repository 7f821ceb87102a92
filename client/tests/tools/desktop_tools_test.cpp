/*
 * Tests the fifteen desktop tools against a FakeDesktop that implements every DesktopPort function
 * as a lambda over its own fields, recording each write, key, shell open, recycle and command. The
 * fixture adds the tool specs, installs the fake's ports in desktopSeam and clears the saved
 * meeting-mode state both before and after each test. run goes through executeAction with chosen
 * guardrails and keeps the executor's refusal code in code. direct calls runTool, so only the
 * tool's own checks apply. The tests set fake fields, run a tool, then compare its text with what
 * the fake recorded.
 */
#include "tools/desktop_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "agent/actions.h"
#include "agent/executor.h"
#include "agent/journal.h"
#include "base/text.h"
#include "base/windows_path.h"

namespace tamsel {
namespace {

using nlohmann::json;

// One hour in 100-nanosecond ticks (3600 × 10,000,000), the unit of the fake's file times and
// clock.
constexpr std::uint64_t kHour = 36000000000ull;
// The fixed time the fake's clock returns; file ages are set relative to it.
constexpr std::uint64_t kNow = 134000000000000000ull;

// The desktop as the fakes see it: everything a tool did is recorded here.
struct FakeDesktop {
    // Sound and input.
    VolumeReach reach = VolumeReach::ok;
    // The fake's mute flag and level. setMute and setLevel change them and count each write in
    // volumeWrites. A null level means the level can't be read.
    bool muted = false;
    std::optional<float> level = 0.4f;
    int volumeWrites = 0;
    // Every key code sendKey was given; sendKey returns keyEvents as its count.
    std::vector<std::uint16_t> keys;
    std::uint32_t keyEvents = 2;
    // Media: the session as the system gives it, what its player was asked
    // and answers, and the app commands sent.
    MediaSessionAccess::Reach sessionReach = MediaSessionAccess::Reach::unavailable;
    PlaybackState playback = PlaybackState::playing;
    std::optional<bool> playerAnswer = true;
    int sessionsOpened = 0;
    std::vector<MediaCommand> sessionAsked;
    std::vector<MediaCommand> appCommands;
    // The answer sendMediaCommand gives after recording the command.
    bool appCommandTaken = true;
    // Shell.
    std::vector<std::string> opened;
    // The answer shellOpen gives after recording the target as UTF-8.
    bool shellAccepts = true;
    bool lockWorks = true;
    int locks = 0;
    // Meeting mode.
    std::optional<std::uint32_t> toast = 1;
    int toastWrites = 0;
    bool icons = true;
    std::vector<std::string> minimizes;
    // Files: canonical names by raw text (8.3 forms, links followed), the
    // links' own names, what exists.
    std::map<std::wstring, std::wstring> followed;
    std::map<std::wstring, std::wstring> aliases;
    // Every folder that exists, the drive root included; files maps each existing file to its
    // last-write time.
    std::set<std::wstring> folders = {L"C:\\Users\\me\\Downloads", L"C:\\Users\\me\\Documents",
                                      L"C:\\Users\\me\\Downloads\\old", L"C:\\Users\\me\\stuff",
                                      L"C:\\Users\\other", L"C:\\Users", L"C:\\Users\\me",
                                      L"C:\\Windows", L"C:\\Windows\\Temp", L"C:\\Program Files",
                                      L"C:\\Users\\me\\system32tools", L"C:\\Users\\me\\Downloads\\lnk", L"C:\\"};
    std::map<std::wstring, std::uint64_t> files = {
        {L"C:\\Users\\me\\Downloads\\a.txt", kNow - kHour},
        {L"C:\\Users\\me\\Downloads\\run.exe", kNow},
        {L"C:\\Windows\\Temp\\setup.log", kNow},
        {L"C:\\Program Files\\app\\x.txt", kNow},
        {L"C:\\Users\\me\\system32tools\\a.txt", kNow},
    };
    // Folders that list nothing and are marked as reparse points in their parent's listing.
    std::set<std::wstring> reparse = {L"C:\\Users\\me\\Downloads\\lnk"};
    // Extensions runsAsCode reports; only .xyz, so refusals of .exe, .lnk or .hta come from the
    // tool itself.
    std::set<std::wstring> dangerous = {L".xyz"};
    bool binKeeps = true;
    bool recycleWorks = true;
    std::vector<std::wstring> recycled;
    std::vector<std::wstring> created;
    std::vector<std::wstring> searchRoots = {L"C:\\Users\\me\\Downloads", L"C:\\Users\\me\\Documents"};
    // A folder that lists this many generated files.
    std::map<std::wstring, int> generated;
    // Clipboard.
    bool clipOpens = true;
    bool clipExcluded = false;
    std::wstring clip;
    int clipWrites = 0;
    // Commands.
    CommandRun commandResult{true, false, 0, "hello\r\n"};
    std::vector<std::pair<std::string, std::uint32_t>> commands;

    // A path exists if it is a known folder or file, compared as exact text.
    bool exists(const std::wstring& p) const { return folders.contains(p) || files.contains(p); }

    // Each lambda captures this, so the installed port stays valid only while this fake lives; the
    // fixture resets the seam in its destructor.
    DesktopPort ports() {
        DesktopPort p;
        p.openVolume = [this] {
            VolumeAccess v;
            v.reach = reach;
            v.control.muted = [this]() -> std::optional<bool> { return muted; };
            v.control.setMute = [this](bool m) {
                muted = m;
                ++volumeWrites;
                return true;
            };
            v.control.level = [this] { return level; };
            v.control.setLevel = [this](float l) {
                level = l;
                ++volumeWrites;
                return true;
            };
            return v;
        };
        p.sendKey = [this](std::uint16_t k) {
            keys.push_back(k);
            return keyEvents;
        };
        p.openMediaSession = [this] {
            ++sessionsOpened;
            MediaSessionAccess access;
            access.reach = sessionReach;
            access.state = playback;
            access.send = [this](MediaCommand c) {
                sessionAsked.push_back(c);
                return playerAnswer;
            };
            return access;
        };
        p.sendMediaCommand = [this](MediaCommand c) {
            appCommands.push_back(c);
            return appCommandTaken;
        };
        p.shellOpen = [this](const std::wstring& t) {
            opened.push_back(wideTextToUtf8(t));
            return shellAccepts;
        };
        p.lockWorkStation = [this] {
            ++locks;
            return lockWorks;
        };
        p.readToastEnabled = [this] { return toast; };
        p.writeToastEnabled = [this](std::uint32_t v) {
            toast = v;
            ++toastWrites;
        };
        p.desktopIconsVisible = [this] { return icons; };
        p.setDesktopIconsVisible = [this](bool s) { icons = s; };
        p.minimizeAll = [this](bool undo) { minimizes.push_back(undo ? "undo" : "all"); };
        // Turns slashes into backslashes and trims trailing separators, then maps an alias, then a
        // link when follow is set. A path that doesn't exist gives null. For example
        // C:\Users\me\DOWNLO~1\a.txt becomes C:\Users\me\Downloads\a.txt.
        p.canonical = [this](const std::wstring& raw, bool follow) -> std::optional<std::wstring> {
            std::wstring key(trimTrailingSeparators(withBackslashes(raw)));
            if (auto a = aliases.find(key); a != aliases.end()) key = a->second;
            if (follow)
                if (auto f = followed.find(key); f != followed.end()) key = f->second;
            if (!exists(key)) return std::nullopt;
            return key;
        };
        // Whole trees, single places, profile parents and user folders the delete checks use. The
        // test shows a user folder itself is refused while things inside it may go.
        p.protectedPlaces = [] {
            ProtectedPlaces places;
            places.trees = {L"C:\\Windows", L"C:\\Program Files", L"C:\\ProgramData"};
            places.places = {L"C:\\Windows", L"C:\\ProgramData", L"C:\\Users", L"C:\\Users\\me"};
            places.profileParents = {L"C:\\Users"};
            places.userFolders = {L"C:\\Users\\me\\Downloads", L"C:\\Users\\me\\Documents"};
            return places;
        };
        p.isFolder = [this](const std::wstring& x) -> std::optional<bool> {
            if (folders.contains(x)) return true;
            if (files.contains(x)) return false;
            return std::nullopt;
        };
        // Fixed sizes: 4096 for any folder and 10 for any file.
        p.size = [](const std::wstring&, bool folder) { return folder ? std::uint64_t{4096} : std::uint64_t{10}; };
        p.binKeeps = [this](const std::wstring&, std::uint64_t) { return binKeeps; };
        // On success the path leaves both sets and is recorded; when recycleWorks is false,
        // nothing changes.
        p.recycle = [this](const std::wstring& x, std::uint64_t) {
            if (!recycleWorks) return false;
            recycled.push_back(x);
            folders.erase(x);
            files.erase(x);
            return true;
        };
        // Fails if the path already exists or its parent doesn't, so only one level can be made at
        // a time.
        p.createFolder = [this](const std::wstring& x) {
            if (exists(x) || !exists(std::wstring(parentOf(x)))) return false;
            folders.insert(x);
            created.push_back(x);
            return true;
        };
        // The extension is the text from the last dot of the whole path, or empty when there is
        // none.
        p.runsAsCode = [this](const std::wstring& x) {
            std::wstring_view ext = std::wstring_view(x).substr(std::min(x.rfind(L'.'), x.size()));
            return dangerous.contains(std::wstring(ext));
        };
        // Refuses a missing or reparse folder. Otherwise it lists direct subfolders first (with
        // the directory and reparse flags), then files with their times, then the generated
        // entries. It stops as soon as the visitor returns false, which lets the tool cap its
        // walk.
        p.list = [this](const std::wstring& folder, std::wstring_view, const EntryVisitor& visit) {
            if (!folders.contains(folder) || reparse.contains(folder)) return false;
            std::vector<std::pair<std::wstring, DirEntry>> entries;
            for (const auto& f : folders)
                if (f != folder && parentOf(f) == folder) {
                    DirEntry e;
                    e.attributes = kAttrDirectory | (reparse.contains(f) ? kAttrReparsePoint : 0);
                    entries.push_back({f.substr(f.find_last_of(L'\\') + 1), e});
                }
            for (const auto& [f, when] : files)
                if (parentOf(f) == folder) {
                    DirEntry e;
                    e.lastWrite = when;
                    entries.push_back({f.substr(f.find_last_of(L'\\') + 1), e});
                }
            if (auto g = generated.find(folder); g != generated.end())
                for (int i = 0; i < g->second; ++i) {
                    DirEntry e;
                    e.lastWrite = kNow;
                    entries.push_back({L"gen" + std::to_wstring(i) + L".dat", e});
                }
            for (auto& [name, e] : entries) {
                e.name = name;
                if (!visit(e)) break;
            }
            return true;
        };
        p.now = [] { return kNow; };
        // Roots searched in this order when no folder is given, so Downloads is walked before
        // Documents.
        p.searchFolders = [this] { return searchRoots; };
        p.writeClipboard = [this](const std::wstring& t) {
            if (!clipOpens) return false;
            clip = t;
            ++clipWrites;
            return true;
        };
        // Text is only filled when the clipboard opens; the excluded flag is passed on as set.
        p.readClipboard = [this] {
            ClipboardText c;
            c.opened = clipOpens;
            c.excluded = clipExcluded;
            if (clipOpens) c.text = clip;
            return c;
        };
        p.runCommand = [this](const std::string& command, std::uint32_t limit) {
            commands.push_back({command, limit});
            return commandResult;
        };
        return p;
    }

    // Whether any tool changed or started anything.
    bool touched() const {
        return volumeWrites || !keys.empty() || !appCommands.empty() || !opened.empty() || locks || toastWrites || !minimizes.empty() ||
               !recycled.empty() || !created.empty() || clipWrites || !commands.empty();
    }
};

class DesktopToolsTest : public ::testing::Test {
protected:
    // Meeting mode keeps saved state outside the seam, so it is cleared here and in the destructor
    // to keep one test's state out of the next.
    DesktopToolsTest() {
        for (auto& spec : desktopToolSpecs()) ToolRegistry::add(spec);
        desktopSeam().install(fake.ports());
        resetMeetingModeState();
    }
    ~DesktopToolsTest() override {
        desktopSeam().reset();
        resetMeetingModeState();
    }

    // code is overwritten by every run and holds the executor's refusal code, such as guardrail or
    // forbidden.
    ToolResult run(const std::string& tool, json args, GuardrailSettings guardrails = {}) {
        Action step = test::act(tool, std::move(args));
        ToolResult r = executeAction(guardrails, step, code);
        return r;
    }

    // The tool's own rules, without the safety checker in front.
    ToolResult direct(const std::string& tool, const json& args) { return runTool(*ToolRegistry::find(tool), args); }

    // A member, so it is constructed before the constructor body adds the specs and destroyed
    // after the destructor body.
    test::ScopedToolRegistry registry;
    FakeDesktop fake;
    std::string code;
};

// jsonIntArg cuts toward zero and holds values inside the int32 range, so 1e20, 3e9 and the
// largest uint64 all give the int32 maximum. Anything not a number, including the text 5 and true,
// gives the default 9, as does a missing key or arguments that are not an object.
TEST(DesktopToolArgs, IntegersAreCutAndHeldInRange) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    const std::pair<json, std::int32_t> values[] = {
        {5, 5},          {-7, -7},        {2.9, 2},       {-2.9, -2},          {1e20, kMax},
        {-1e20, kMin},   {3000000000, kMax}, {json(18446744073709551615ull), kMax}, {-3000000000LL, kMin},
        {"5", 9},        {true, 9},       {nullptr, 9},   {json::array({1}), 9}, {json::object(), 9},
    };
    for (const auto& [value, want] : values) EXPECT_EQ(jsonIntArg({{"n", value}}, "n", 9), want) << value.dump();
    EXPECT_EQ(jsonIntArg({{"m", 1}}, "n", 9), 9);
    EXPECT_EQ(jsonIntArg(json::array({1}), "n", 9), 9);
}

// Unreserved characters -._~ stay, / and ? are encoded, and each UTF-8 byte becomes its own
// upper-case %XX.
TEST(DesktopToolArgs, SearchQueriesArePercentEncoded) {
    EXPECT_EQ(encodeSearchQuery("a b&c"), "a%20b%26c");
    EXPECT_EQ(encodeSearchQuery("-._~/?"), "-._~%2F%3F");
    EXPECT_EQ(encodeSearchQuery("caf\xC3\xA9"), "caf%C3%A9");
}

// The spec list has exactly fifteen entries in this order. file.delete alone has risk 2, and every
// entry has a run function.
TEST_F(DesktopToolsTest, TheFifteenToolsInTableOrder) {
    const std::pair<const char*, int> want[] = {
        {"sys.volume", 0}, {"sys.media", 0},   {"music.play", 0},  {"sys.setting", 1},    {"sys.lock", 1},
        {"sys.meetingMode", 0}, {"web.search", 0}, {"web.open", 0}, {"file.search", 0}, {"file.open", 0},
        {"file.newFolder", 0},  {"file.delete", 2}, {"clip.write", 0}, {"clip.read", 0}, {"dev.run", 1}};
    auto specs = desktopToolSpecs();
    ASSERT_EQ(specs.size(), std::size(want));
    for (std::size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ(specs[i].name, want[i].first);
        EXPECT_EQ(specs[i].risk, want[i].second) << specs[i].name;
        EXPECT_FALSE(specs[i].connector);
        EXPECT_TRUE(specs[i].run);
    }
}

// A port with a part of its own stands whole: the parts it leaves out are
// missing, never this machine's.
TEST_F(DesktopToolsTest, WithoutPortsEveryToolSaysSoAndDoesNothing) {
    // Installing this port replaces the whole fake, so every function but pause is empty.
    DesktopPort onlyPause;
    onlyPause.pause = [](std::uint32_t) {};
    desktopSeam().install(onlyPause);
    // file.delete and file.open give the same text, so a missing port is reported before any path
    // check.
    const std::pair<const char*, json> calls[] = {
        {"sys.volume", json::object()}, {"sys.media", json::object()}, {"music.play", {{"query", "x"}}},
        {"sys.lock", json::object()},   {"file.open", {{"path", "C:\\a.txt"}}}, {"dev.run", {{"command", "ver"}}},
        {"clip.read", json::object()},  {"file.delete", {{"path", "C:\\a.txt"}}}};
    for (const auto& [tool, args] : calls) {
        ToolResult r = run(tool, args);
        EXPECT_FALSE(r.ok) << tool;
        EXPECT_EQ(r.detail, "not available on this system") << tool;
    }
}

// The starting mute, level and reach, the expected result, and the state after.
struct VolumeRow {
    json args;
    bool muted;
    std::optional<float> level;
    VolumeReach reach;
    bool ok;
    const char* detail;
    bool mutedAfter;
    float levelAfter;
};

TEST_F(DesktopToolsTest, VolumeActions) {
    const VolumeRow rows[] = {
        {json::object(), true, 0.4f, VolumeReach::ok, true, "volume set to 50%", false, 0.5f},
        {{{"percent", 150}}, false, 0.4f, VolumeReach::ok, true, "volume set to 100%", false, 1.0f},
        {{{"percent", -5}}, false, 0.4f, VolumeReach::ok, true, "volume set to 0%", false, 0.0f},
        {{{"percent", 1e20}}, false, 0.4f, VolumeReach::ok, true, "volume set to 100%", false, 1.0f},
        {{{"percent", 2.9}}, false, 0.4f, VolumeReach::ok, true, "volume set to 2%", false, 0.02f},
        {{{"action", "max"}, {"percent", 70}}, true, 0.4f, VolumeReach::ok, false,
         "I can set the volume, turn it up or down, or mute or unmute the sound", true, 0.4f},
        {{{"action", "Down"}}, true, 0.4f, VolumeReach::ok, true, "volume down", true, 0.3f},
        {{{"action", "down"}}, false, 0.05f, VolumeReach::ok, true, "volume down", false, 0.0f},
        {{{"action", "up"}}, true, 0.95f, VolumeReach::ok, true, "volume up", false, 1.0f},
        {{{"action", "up"}}, false, std::nullopt, VolumeReach::ok, true, "volume up", false, 0.6f},
        {{{"action", "MUTE"}}, false, 0.4f, VolumeReach::ok, true, "muted", true, 0.4f},
        {{{"action", "unmute"}}, true, 0.4f, VolumeReach::ok, true, "unmuted", false, 0.4f},
        {json::object(), false, 0.4f, VolumeReach::noAudioSystem, false, "couldn't reach the audio system", false, 0.4f},
        {json::object(), false, 0.4f, VolumeReach::noDevice, false, "no audio output device", false, 0.4f},
        {json::object(), false, 0.4f, VolumeReach::noControl, false, "couldn't reach the volume control", false, 0.4f},
    };
    for (const auto& row : rows) {
        fake.muted = row.muted;
        fake.level = row.level;
        fake.reach = row.reach;
        ToolResult r = run("sys.volume", row.args);
        EXPECT_EQ(r.ok, row.ok) << row.args.dump();
        EXPECT_EQ(r.detail, row.detail) << row.args.dump();
        EXPECT_FALSE(r.screenChanged);
        EXPECT_EQ(fake.muted, row.mutedAfter) << row.args.dump();
        // value_or only matters if the level stayed unreadable; the nullopt row is still written,
        // to 0.6.
        EXPECT_NEAR(fake.level.value_or(0.4f), row.levelAfter, 1e-5) << row.args.dump();
    }
}

// Without media sessions (as under Wine) each action goes as its own app
// command: play and pause never share the toggle.
TEST_F(DesktopToolsTest, MediaActionsWithoutSessionsSendTheirOwnCommand) {
    using enum MediaCommand;
    // With no action the command is playPause. prev and Previous both send previous, and the
    // detail repeats the action in lower case.
    const std::tuple<json, MediaCommand, const char*> rows[] = {
        {json::object(), playPause, "playpause - sent"},
        {{{"action", "Pause"}}, pause, "pause - sent"},
        {{{"action", "play"}}, play, "play - sent"},
        {{{"action", "next"}}, next, "next - sent"},
        {{{"action", "prev"}}, previous, "prev - sent"},
        {{{"action", "Previous"}}, previous, "previous - sent"},
        {{{"action", "stop"}}, stop, "stop - sent"},
    };
    for (const auto& [args, command, detail] : rows) {
        SCOPED_TRACE(args.dump());
        // Counters are cleared per row so each row checks a single session open and a single app
        // command.
        fake.sessionsOpened = 0;
        fake.appCommands.clear();
        ToolResult r = run("sys.media", args);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.detail, detail);
        EXPECT_EQ(fake.sessionsOpened, 1) << "the session is asked first";
        EXPECT_TRUE(fake.sessionAsked.empty());
        EXPECT_EQ(fake.appCommands, std::vector<MediaCommand>{command});
        EXPECT_FALSE(r.screenChanged);
    }
    // An action it does not know is refused, never sent as a toggle.
    fake.sessionsOpened = 0;
    fake.appCommands.clear();
    // An unknown action is refused before any session is opened or command sent.
    ToolResult refused = run("sys.media", {{"action", "louder"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.detail, "I can play, pause, skip to the next or previous track, or stop what's playing");
    EXPECT_EQ(fake.sessionsOpened, 0);
    EXPECT_TRUE(fake.appCommands.empty());
    // An app command the system doesn't take gives the same text as an unreachable player.
    fake.appCommandTaken = false;
    ToolResult r = run("sys.media", {{"action", "next"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "couldn't reach the media controls");
}

// Where the system keeps media sessions, the current one is the whole
// answer: its player gets the command, and no app command follows.
TEST_F(DesktopToolsTest, MediaSessionAnswersAreSaid) {
    using Reach = MediaSessionAccess::Reach;
    using enum PlaybackState;
    struct Row {
        Reach reach;
        PlaybackState state;
        std::optional<bool> player;
        const char* action;
        bool ok;
        const char* detail;
        std::vector<MediaCommand> asked;
    };
    const Row rows[] = {
        {Reach::ok, playing, true, "pause", true, "pause - done", {MediaCommand::pause}},
        {Reach::ok, paused, true, "play", true, "play - done", {MediaCommand::play}},
        {Reach::ok, playing, true, "Next", true, "next - done", {MediaCommand::next}},
        {Reach::ok, paused, true, "previous", true, "previous - done", {MediaCommand::previous}},
        {Reach::ok, paused, true, "playpause", true, "playpause - done", {MediaCommand::playPause}},
        // Pausing what does not play is never sent: a player that takes
        // pause as its toggle would start.
        {Reach::ok, paused, true, "pause", false, "nothing seems to be playing right now", {}},
        {Reach::ok, stopped, true, "pause", false, "nothing seems to be playing right now", {}},
        {Reach::ok, closed, true, "pause", false, "nothing seems to be playing right now", {}},
        // A state that could not be read does not stop the command.
        {Reach::ok, unknown, true, "pause", true, "pause - done", {MediaCommand::pause}},
        {Reach::noSession, paused, true, "next", false, "nothing seems to be playing right now", {}},
        {Reach::noSession, paused, true, "play", false, "nothing seems to be playing right now", {}},
        {Reach::ok, playing, false, "next", false, "the current player didn't accept that", {MediaCommand::next}},
        {Reach::ok, playing, std::nullopt, "play", false, "couldn't reach the media controls", {MediaCommand::play}},
        {Reach::failed, playing, true, "play", false, "couldn't reach the media controls", {}},
    };
    // appCommands is never cleared in this loop and must stay empty for every row.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " / " + row.detail);
        fake.sessionReach = row.reach;
        fake.playback = row.state;
        fake.playerAnswer = row.player;
        fake.sessionAsked.clear();
        ToolResult r = run("sys.media", {{"action", row.action}});
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.detail, row.detail);
        EXPECT_EQ(fake.sessionAsked, row.asked);
        EXPECT_TRUE(fake.appCommands.empty());
        EXPECT_FALSE(r.screenChanged);
    }
    // play and pause map to different commands, so neither falls back to a shared toggle.
    EXPECT_NE(mediaCommandFor("play"), mediaCommandFor("pause"));
}

// Each row sets whether the shell accepts. screenChanged is true only on success, and opened shows
// every target tried, even refused ones.
TEST_F(DesktopToolsTest, MusicSettingsLockAndWebSearchCountTheShellsAnswer) {
    struct Row {
        const char* tool;
        json args;
        bool accepts;
        bool ok;
        std::string detail;
        std::vector<std::string> opened;
    };
    // Spotify gets a spotify:search: address with the query encoded; a refused shell gives the
    // install hint. The YouTube app name matches without regard to case, and any other app is
    // refused. A 3000-character query is too long.
    const Row rows[] = {
        {"music.play", json::object(), true, false, "what should I play?", {}},
        {"music.play", {{"query", "lo-fi & beats"}}, true, true,
         "opened Spotify to results for \"lo-fi & beats\" - playing the top one", {"spotify:search:lo-fi%20%26%20beats"}},
        {"music.play", {{"query", "x"}}, false, false,
         "I couldn't find Spotify on this pc - is it installed? I can open it in your browser instead.",
         {"spotify:search:x"}},
        {"music.play", {{"query", "a.b"}, {"app", "YouTube"}}, true, true, "searching a.b to play",
         {"https://www.youtube.com/results?search_query=a.b"}},
        {"music.play", {{"query", "a"}, {"app", "youtube"}}, false, false, "couldn't open the browser search",
         {"https://www.youtube.com/results?search_query=a"}},
        {"music.play", {{"query", "a"}, {"app", "browser"}}, true, false, "I can play music on Spotify or YouTube", {}},
        {"music.play", {{"query", std::string(3000, 'a')}}, true, false, "that's too long to search for", {}},
        {"sys.setting", json::object(), true, true, "opened settings at ", {"ms-settings:"}},
        {"sys.setting", {{"page", "display"}}, true, true, "opened settings at display", {"ms-settings:display"}},
        {"sys.setting", {{"page", "display"}}, false, false, "couldn't open settings", {"ms-settings:display"}},
        {"sys.setting", {{"page", "display&x"}}, true, false, "that isn't the name of a settings page", {}},
        {"sys.setting", {{"page", "../x"}}, true, false, "that isn't the name of a settings page", {}},
        {"sys.setting", {{"page", std::string(65, 'a')}}, true, false, "that isn't the name of a settings page", {}},
        {"web.search", json::object(), true, false, "no search query", {}},
        {"web.search", {{"query", "caf\xC3\xA9 -x.y_z~"}}, true, true, "searched the web for caf\xC3\xA9 -x.y_z~",
         {"https://www.google.com/search?q=caf%C3%A9%20%2Dx%2Ey%5Fz%7E"}},
        {"web.search", {{"query", "q"}}, false, false, "couldn't open the browser",
         {"https://www.google.com/search?q=q"}},
        {"web.search", {{"query", std::string(1000, ' ')}}, true, false, "that search is too long", {}},
    };
    for (const auto& row : rows) {
        fake.opened.clear();
        fake.shellAccepts = row.accepts;
        ToolResult r = run(row.tool, row.args);
        EXPECT_EQ(r.ok, row.ok) << row.tool << " " << row.args.dump();
        EXPECT_EQ(r.detail, row.detail) << row.tool;
        EXPECT_EQ(r.screenChanged, row.ok) << row.tool;
        EXPECT_EQ(fake.opened, row.opened) << row.tool << " " << row.args.dump();
    }
}

// A refusal from the system is reported. locks reaches 2 because the refused attempt is counted
// too.
TEST_F(DesktopToolsTest, LockSaysWhenTheSystemRefused) {
    fake.lockWorks = false;
    ToolResult r = run("sys.lock", json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "couldn't lock the pc");
    fake.lockWorks = true;
    r = run("sys.lock", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "locked");
    EXPECT_EQ(fake.locks, 2);
}

// Turning on mutes, writes 0 to the toast setting, hides the icons and minimizes all. It saves the
// earlier mute and toast state.
TEST_F(DesktopToolsTest, MeetingModeSavesAndPutsBack) {
    fake.muted = true;
    fake.toast = std::nullopt;  // missing counts as on
    ToolResult r = run("sys.meetingMode", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "meeting mode on: muted, notifications off, desktop hidden");
    EXPECT_EQ(r.say, "you're clear - say the word to put it all back after");
    EXPECT_EQ(fake.toast, 0u);
    EXPECT_FALSE(fake.icons);
    EXPECT_EQ(fake.minimizes, std::vector<std::string>{"all"});
    EXPECT_TRUE(meetingModeState().active && meetingModeState().wasMuted && meetingModeState().toastsWereEnabled);

    // A second "on" keeps the first saved state.
    fake.muted = false;
    r = run("sys.meetingMode", {{"on", true}});
    EXPECT_EQ(r.detail, "meeting mode is already on");
    EXPECT_TRUE(meetingModeState().wasMuted);

    // Turning off puts back what was saved: mute stays on because it was on before, toasts go to
    // 1, icons show, and the minimize is undone.
    r = run("sys.meetingMode", {{"on", false}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "meeting mode off - everything's back");
    EXPECT_TRUE(fake.muted);  // it was muted before
    EXPECT_EQ(fake.toast, 1u);
    EXPECT_TRUE(fake.icons);
    EXPECT_EQ(fake.minimizes, (std::vector<std::string>{"all", "undo"}));
    EXPECT_FALSE(meetingModeState().active);

    // Off before any on puts the defaults back.
    fake.muted = true;
    fake.toast = 0;
    fake.icons = false;
    r = run("sys.meetingMode", {{"on", false}});
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(fake.muted);
    EXPECT_EQ(fake.toast, 1u);
    EXPECT_TRUE(fake.icons);
}

// Only a JSON boolean is taken; the text false, 0, null and an array are refused before anything
// is read or written.
TEST_F(DesktopToolsTest, MeetingModeWithANonBooleanOnChangesNothing) {
    for (const json& on : {json("false"), json(0), json(nullptr), json::array()}) {
        ToolResult r = run("sys.meetingMode", {{"on", on}});
        EXPECT_FALSE(r.ok) << on.dump();
        EXPECT_EQ(r.detail, "\"on\" must be true or false");
    }
    EXPECT_FALSE(fake.touched());
    EXPECT_FALSE(meetingModeState().active);
}

TEST_F(DesktopToolsTest, JournalUndoRunsThroughTheExecutor) {
    // Meeting mode on, undone.
    ASSERT_TRUE(run("sys.meetingMode", {{"on", true}}).ok);
    // The journal builds exactly one undo step, and running it through the executor turns meeting
    // mode off.
    auto undo = buildUndoCalls(test::act("sys.meetingMode", {{"on", true}}));
    ASSERT_EQ(undo.size(), 1u);
    ToolResult r = executeAction({}, undo[0], code);
    EXPECT_EQ(r.detail, "meeting mode off - everything's back");
    EXPECT_FALSE(meetingModeState().active);
    EXPECT_EQ(fake.toast, 1u);

    // A new folder, undone by a delete that the user's switch still governs.
    ASSERT_TRUE(run("file.newFolder", {{"path", "C:\\Users\\me\\Downloads\\made"}}).ok);
    undo = buildUndoCalls(test::act("file.newFolder", {{"path", "C:\\Users\\me\\Downloads\\made"}}));
    ASSERT_EQ(undo.size(), 1u);
    GuardrailSettings noDeleting;
    noDeleting.allow_file_deletion = false;
    // The undo delete is refused with the forbidden code while deleting is switched off, and
    // nothing goes to the bin.
    r = executeAction(noDeleting, undo[0], code);
    EXPECT_EQ(code, "forbidden");
    EXPECT_TRUE(fake.recycled.empty());
    r = executeAction({}, undo[0], code);
    EXPECT_TRUE(r.ok) << r.detail;
    EXPECT_EQ(fake.recycled, std::vector<std::wstring>{L"C:\\Users\\me\\Downloads\\made"});
}

// The undo of a new folder never takes what the user has put in it since:
// it refuses and says so, and the folder and its contents stay.
TEST_F(DesktopToolsTest, NewFolderUndoLeavesAFolderThatIsNoLongerEmpty) {
    const std::wstring made = L"C:\\Users\\me\\Downloads\\made";
    ASSERT_TRUE(run("file.newFolder", {{"path", "C:\\Users\\me\\Downloads\\made"}}).ok);
    const auto undo = buildUndoCalls(test::act("file.newFolder", {{"path", "C:\\Users\\me\\Downloads\\made"}}));
    ASSERT_EQ(undo.size(), 1u);
    // A label for the trace and a function that puts one kind of thing in the folder.
    struct Case {
        const char* label;
        std::function<void()> plant;
    };
    for (const Case& c : {Case{"a file", [&] { fake.files[made + L"\\report.docx"] = kNow; }},
                          Case{"a subfolder", [&] { fake.folders.insert(made + L"\\photos"); }}}) {
        SCOPED_TRACE(c.label);
        // Both kinds are removed first, so each case holds only its own planted item.
        fake.files.erase(made + L"\\report.docx");
        fake.folders.erase(made + L"\\photos");
        c.plant();
        ToolResult r = executeAction({}, undo[0], code);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.detail.find("has things in it now"), std::string::npos) << r.detail;
        EXPECT_FALSE(r.say.empty());
        EXPECT_TRUE(fake.recycled.empty());
        EXPECT_TRUE(fake.folders.contains(made));
    }
    // A file where the folder was is not the folder the step made.
    fake.files.erase(made + L"\\report.docx");
    fake.folders.erase(made + L"\\photos");
    // The folder is replaced by a file of the same path, and the undo still refuses to recycle it.
    fake.folders.erase(made);
    fake.files[made] = kNow;
    EXPECT_FALSE(executeAction({}, undo[0], code).ok);
    EXPECT_TRUE(fake.recycled.empty());
}

TEST_F(DesktopToolsTest, WebOpenTakesOnlyHttpAddresses) {
    const std::pair<std::string, const char*> rows[] = {
        {"example.com", "https://example.com"},
        {"HTTP://x.org", "http://x.org"},
        {"Https://X.org/a?b=c", "https://X.org/a?b=c"},
        {"localhost:8080/x", "https://localhost:8080/x"},
        {"http\\..\\x.exe", nullptr},
        {"javascript:alert(1)", nullptr},
        {"//host/share", nullptr},
        {"/etc/passwd", nullptr},
        {"file:///C:/x.exe", nullptr},
        {"ftp://x.org", nullptr},
        {"mailto:a@b.c", nullptr},
        {"http:x.org", nullptr},
        {"https://", nullptr},
        {"https:///x", nullptr},
        {"a b.com", nullptr},
        {"x.org/\"&calc", nullptr},
        {"caf\xC3\xA9.fr", nullptr},
        {std::string(3000, 'a') + ".com", nullptr},
    };
    for (const auto& [url, want] : rows) {
        fake.opened.clear();
        ToolResult r = direct("web.open", {{"url", url}});
        EXPECT_EQ(r.ok, want != nullptr) << url.substr(0, 40);
        EXPECT_EQ(r.screenChanged, want != nullptr);
        if (want) {
            EXPECT_EQ(r.detail, std::string("opened ") + want);
            EXPECT_EQ(fake.opened, std::vector<std::string>{want});
        } else {
            EXPECT_EQ(r.detail, "I can only open web addresses") << url.substr(0, 40);
            EXPECT_TRUE(fake.opened.empty()) << url.substr(0, 40);
        }
    }
    // Through the executor, a missing url gives its own text.
    EXPECT_EQ(run("web.open", json::object()).detail, "no url");
}

// The matches are sorted newest first: level5 (1 h), Tax Report (2 h), café (5 h), report.pdf (47
// h). Words and ext match without regard to case. 47 hours reads as 1d ago and passes days 1,
// while 48 hours reads as 2d and is left out. report.txt fails the type, and the lnk folder is
// never entered.
TEST_F(DesktopToolsTest, FileSearchMatchesWordsTypesAndAge) {
    fake.files = {
        {L"C:\\Users\\me\\Downloads\\Tax Report.PDF", kNow - 2 * kHour},
        {L"C:\\Users\\me\\Downloads\\report.pdf", kNow - 47 * kHour},
        {L"C:\\Users\\me\\Downloads\\old report.pdf", kNow - 48 * kHour},
        {L"C:\\Users\\me\\Downloads\\report.txt", kNow - 3 * kHour},
        {L"C:\\Users\\me\\Downloads\\.pdf", kNow},
        {L"C:\\Users\\me\\Documents\\caf\u00e9 report.pdf", kNow - 5 * kHour},
        {L"C:\\Users\\me\\Downloads\\lnk\\report.pdf", kNow},  // behind a link
    };
    fake.folders.insert(L"C:\\Users\\me\\Downloads\\a");
    fake.folders.insert(L"C:\\Users\\me\\Downloads\\a\\b");
    fake.folders.insert(L"C:\\Users\\me\\Downloads\\a\\b\\c");
    fake.folders.insert(L"C:\\Users\\me\\Downloads\\a\\b\\c\\d");
    fake.folders.insert(L"C:\\Users\\me\\Downloads\\a\\b\\c\\d\\e");
    // The file in d is found; the one a level deeper in e, though newest, is not.
    fake.files[L"C:\\Users\\me\\Downloads\\a\\b\\c\\d\\level5 report.pdf"] = kNow - kHour;
    fake.files[L"C:\\Users\\me\\Downloads\\a\\b\\c\\d\\e\\level6 report.pdf"] = kNow;

    ToolResult r = run("file.search", {{"query", "REPORT"}, {"ext", "PDF"}, {"days", 1}});
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.screenChanged);
    EXPECT_EQ(r.detail,
              "level5 report.pdf - C:\\Users\\me\\Downloads\\a\\b\\c\\d\\level5 report.pdf (today); "
              "Tax Report.PDF - C:\\Users\\me\\Downloads\\Tax Report.PDF (today); "
              "caf\xC3\xA9 report.pdf - C:\\Users\\me\\Documents\\caf\xC3\xA9 report.pdf (today); "
              "report.pdf - C:\\Users\\me\\Downloads\\report.pdf (1d ago)");

    // Every word must appear; the double blank between them is ignored.
    r = run("file.search", {{"query", "tax  report"}});
    EXPECT_EQ(r.detail, "Tax Report.PDF - C:\\Users\\me\\Downloads\\Tax Report.PDF (today)");
    // Blanks alone match every file; ".pdf" has no extension.
    r = run("file.search", {{"query", "   "}, {"ext", ".pdf"}});
    EXPECT_EQ(r.detail.find(" - C:\\Users\\me\\Downloads\\.pdf"), std::string::npos);
    EXPECT_NE(r.detail.find("old report.pdf (2d ago)"), std::string::npos);

    EXPECT_EQ(run("file.search", {{"query", "nothing like it"}}).detail,
              "no files matching that - try fewer words, or tell me the folder");
    // Without words or a type the search is refused.
    r = run("file.search", json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "need at least a few words of the name or a file type");
}

TEST_F(DesktopToolsTest, FileSearchFolderArgumentAndLimits) {
    fake.folders.insert(L"C:\\Users\\me\\B\u00fccher");
    fake.files[L"C:\\Users\\me\\B\u00fccher\\note.txt"] = kNow;
    ToolResult r = run("file.search", {{"query", "note"}, {"folder", "C:\\Users\\me\\B\xC3\xBC" "cher\\"}});
    EXPECT_EQ(r.detail, "note.txt - C:\\Users\\me\\B\xC3\xBC" "cher\\note.txt (today)");
    for (const char* folder : {"\\\\host\\share", "relative\\x", "\\\\?\\C:\\Users", "C:"}) {
        r = run("file.search", {{"query", "note"}, {"folder", folder}});
        EXPECT_FALSE(r.ok) << folder;
        EXPECT_NE(r.detail.find("full path"), std::string::npos) << folder;
    }
    // Files straight in a drive root keep their whole name.
    fake.files[L"C:\\root note.txt"] = kNow;
    EXPECT_EQ(run("file.search", {{"query", "root note"}, {"folder", "C:\\"}}).detail,
              "root note.txt - C:\\root note.txt (today)");
    EXPECT_EQ(run("file.search", {{"query", "x"}, {"folder", "C:\\missing"}}).detail,
              "couldn't find the folder C:\\missing");

    // At most eight reported; the walk stops after 30000 files, before the
    // later folder.
    fake.generated[L"C:\\Users\\me\\Downloads"] = 30000;
    fake.files = {{L"C:\\Users\\me\\Documents\\gen-late.dat", kNow}};
    r = run("file.search", {{"query", "gen"}});
    EXPECT_EQ(std::count(r.detail.begin(), r.detail.end(), ';'), 7);
    EXPECT_EQ(r.detail.find("gen-late"), std::string::npos);
    fake.generated[L"C:\\Users\\me\\Downloads"] = 29999;
    r = run("file.search", {{"query", "gen-late"}});
    EXPECT_NE(r.detail.find("gen-late.dat"), std::string::npos);
}

// Called with direct. The shell is given the canonical path while the detail keeps the text as
// asked. Programs are refused by the fake's list (.xyz) and by the tool's own (.exe, .LNK in any
// case, .hta), even behind a trailing dot alias.
TEST_F(DesktopToolsTest, FileOpenNeverRunsCode) {
    fake.aliases[L"C:\\Users\\me\\DOWNLO~1\\a.txt"] = L"C:\\Users\\me\\Downloads\\a.txt";
    fake.files[L"C:\\Users\\me\\Downloads\\b.xyz"] = kNow;
    fake.files[L"C:\\Users\\me\\Downloads\\c.LNK"] = kNow;
    fake.files[L"C:\\Users\\me\\Downloads\\d.hta"] = kNow;
    fake.aliases[L"C:\\Users\\me\\Downloads\\run.exe."] = L"C:\\Users\\me\\Downloads\\run.exe";
    struct Row {
        const char* path;
        bool ok;
        std::string detail;
        const char* opened;
    };
    const std::string fullPath = "I can only work with a full path on this pc's drives, like C:\\Users\\you\\file.txt";
    const Row rows[] = {
        {"C:\\Users\\me\\Downloads\\a.txt", true, "opened C:\\Users\\me\\Downloads\\a.txt",
         "C:\\Users\\me\\Downloads\\a.txt"},
        {"C:\\Users\\me\\DOWNLO~1\\a.txt", true, "opened C:\\Users\\me\\DOWNLO~1\\a.txt",
         "C:\\Users\\me\\Downloads\\a.txt"},
        {"C:\\Users\\me\\Downloads", true, "opened C:\\Users\\me\\Downloads", "C:\\Users\\me\\Downloads"},
        {"C:\\Users\\me\\Downloads\\run.exe", false, "", nullptr},
        {"C:\\Users\\me\\Downloads\\run.exe.", false, "", nullptr},
        {"C:\\Users\\me\\Downloads\\b.xyz", false, "", nullptr},
        {"C:\\Users\\me\\Downloads\\c.LNK", false, "", nullptr},
        {"C:\\Users\\me\\Downloads\\d.hta", false, "", nullptr},
        {"\\\\host\\share\\a.txt", false, fullPath, nullptr},
        {"\\\\?\\C:\\Users\\me\\Downloads\\a.txt", false, fullPath, nullptr},
        {"Downloads\\a.txt", false, fullPath, nullptr},
        {"shell:downloads", false, fullPath, nullptr},
        {"C:\\Users\\me\\nothing.txt", false, "couldn't find C:\\Users\\me\\nothing.txt", nullptr},
    };
    // A row with an empty detail expects the program refusal text, and opened stays empty for
    // every refusal.
    for (const auto& row : rows) {
        fake.opened.clear();
        ToolResult r = direct("file.open", {{"path", row.path}});
        EXPECT_EQ(r.ok, row.ok) << row.path;
        if (!row.detail.empty()) {
            EXPECT_EQ(r.detail, row.detail) << row.path;
        } else {
            EXPECT_NE(r.detail.find("a program, script or shortcut"), std::string::npos) << row.path;
        }
        EXPECT_EQ(r.screenChanged, row.ok);
        EXPECT_EQ(fake.opened, row.opened ? std::vector<std::string>{row.opened} : std::vector<std::string>{})
            << row.path;
    }
    // A shell refusal names the path as given.
    fake.shellAccepts = false;
    EXPECT_EQ(run("file.open", {{"path", "C:\\Users\\me\\Downloads\\a.txt"}}).detail,
              "couldn't open C:\\Users\\me\\Downloads\\a.txt");
    EXPECT_EQ(run("file.open", json::object()).detail, "no path");
}

TEST_F(DesktopToolsTest, NewFolderUsesTheCheckedParent) {
    fake.aliases[L"C:\\Users\\me\\DOWNLO~1"] = L"C:\\Users\\me\\Downloads";
    const std::string fullPath = "I can only work with a full path on this pc's drives, like C:\\Users\\you\\file.txt";
    const std::tuple<const char*, bool, std::string> rows[] = {
        {"C:\\Users\\me\\DOWNLO~1\\new", true, "created C:\\Users\\me\\DOWNLO~1\\new"},
        {"C:\\Users\\me\\Downloads\\x\\..\\new2\\", true, "created C:\\Users\\me\\Downloads\\x\\..\\new2\\"},
        {"C:\\Users\\me\\Downloads\\old", false, "couldn't create C:\\Users\\me\\Downloads\\old"},
        {"C:\\Users\\me\\missing\\new", false,
         "couldn't create C:\\Users\\me\\missing\\new - its parent folder isn't there"},
        {"\\\\host\\c$\\new", false, fullPath},
        {"new", false, fullPath},
        {"C:\\Users\\me\\Downloads\\CON", false, fullPath},
        {"C:\\", false, "couldn't create C:\\"},
        {"C:\\at-root", true, "created C:\\at-root"},
    };
    fake.folders.insert(L"C:\\Users\\me\\Downloads\\x");
    fake.followed[L"C:\\Users\\me\\Downloads\\x\\.."] = L"C:\\Users\\me\\Downloads";
    for (const auto& [path, ok, detail] : rows) {
        ToolResult r = run("file.newFolder", {{"path", path}});
        EXPECT_EQ(r.ok, ok) << path;
        EXPECT_EQ(r.detail, detail) << path;
        EXPECT_FALSE(r.screenChanged);
    }
    EXPECT_EQ(fake.created, (std::vector<std::wstring>{L"C:\\Users\\me\\Downloads\\new",
                                                       L"C:\\Users\\me\\Downloads\\new2", L"C:\\at-root"}));
}

// The long path is 302 characters and exists, yet it is refused. PROGRA~1 is refused through its
// alias into Program Files, and lnk is refused because it follows to C:\Windows. Users, any
// profile, Downloads itself, C:\, a file under Windows and one under system32tools are all
// refused.
TEST_F(DesktopToolsTest, DeleteRefusesEveryProtectedOrForeignForm) {
    const std::wstring longPath = L"C:\\Users\\me\\Downloads\\" + std::wstring(280, L'a');
    fake.files[longPath] = kNow;
    fake.aliases[L"C:\\PROGRA~1\\app\\x.txt"] = L"C:\\Program Files\\app\\x.txt";
    fake.followed[L"C:\\Users\\me\\Downloads\\lnk"] = L"C:\\Windows";
    const std::string fullPath = "I can only work with a full path on this pc's drives, like C:\\Users\\you\\file.txt";
    auto protectedText = [](const std::string& p) {
        return "that's a protected system location - I won't delete " + p + ". It's not something a cleanup should touch.";
    };
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"\\\\?\\C:\\Users\\me\\Downloads\\a.txt", fullPath},
        {"\\\\host\\c$\\Users\\me\\Downloads\\a.txt", fullPath},
        {"//host/c$/x", fullPath},
        {"shell:windows", fullPath},
        {"a.txt", fullPath},
        {"C:\\Users\\me\\Downloads\\*.txt", fullPath},
        {"C:\\PROGRA~1\\app\\x.txt", protectedText("C:\\PROGRA~1\\app\\x.txt")},
        {wideTextToUtf8(longPath), protectedText(wideTextToUtf8(longPath))},
        {"C:\\Users", protectedText("C:\\Users")},
        {"C:\\Users\\me", protectedText("C:\\Users\\me")},
        {"C:\\Users\\other", protectedText("C:\\Users\\other")},
        {"C:\\Users\\me\\Downloads", protectedText("C:\\Users\\me\\Downloads")},
        {"C:\\", protectedText("C:\\")},
        {"C:\\Windows\\Temp\\setup.log", protectedText("C:\\Windows\\Temp\\setup.log")},
        {"C:\\Users\\me\\system32tools\\a.txt", protectedText("C:\\Users\\me\\system32tools\\a.txt")},
        {"C:\\Users\\me\\Downloads\\lnk", protectedText("C:\\Users\\me\\Downloads\\lnk")},
        {"C:\\Users\\me\\Downloads\\gone.txt", "couldn't find C:\\Users\\me\\Downloads\\gone.txt"},
    };
    for (const auto& [path, detail] : rows) {
        ToolResult r = run("file.delete", {{"path", path}});
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.detail, detail) << path;
    }
    EXPECT_TRUE(fake.recycled.empty());

    // What may go: a file and a folder in Downloads, a folder in the profile.
    for (const char* path : {"C:\\Users\\me\\Downloads\\a.txt", "C:\\Users\\me\\Downloads\\old", "C:\\Users\\me\\stuff"}) {
        ToolResult r = run("file.delete", {{"path", path}});
        EXPECT_TRUE(r.ok) << path << ": " << r.detail;
        EXPECT_EQ(r.detail, std::string("moved to the recycle bin: ") + path);
        EXPECT_FALSE(r.screenChanged);
    }
    EXPECT_EQ(fake.recycled.size(), 3u);
}

// When the bin wouldn't keep the file, the tool refuses rather than let it be lost; when recycling
// fails, it says so. Either way the file stays. With deletion switched off, the executor refuses
// with forbidden before the tool.
TEST_F(DesktopToolsTest, DeleteNeverReportsAPermanentDeleteAsRecycled) {
    fake.binKeeps = false;
    ToolResult r = run("file.delete", {{"path", "C:\\Users\\me\\Downloads\\a.txt"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "the Recycle Bin wouldn't keep C:\\Users\\me\\Downloads\\a.txt - it would be gone for good, "
                        "so I left it alone");
    fake.binKeeps = true;
    fake.recycleWorks = false;
    r = run("file.delete", {{"path", "C:\\Users\\me\\Downloads\\a.txt"}});
    EXPECT_EQ(r.detail, "couldn't delete C:\\Users\\me\\Downloads\\a.txt");
    EXPECT_TRUE(fake.recycled.empty());
    EXPECT_TRUE(fake.files.contains(L"C:\\Users\\me\\Downloads\\a.txt"));

    GuardrailSettings noDeleting;
    noDeleting.allow_file_deletion = false;
    fake.recycleWorks = true;
    r = run("file.delete", {{"path", "C:\\Users\\me\\Downloads\\a.txt"}}, noDeleting);
    EXPECT_EQ(code, "forbidden");
    EXPECT_TRUE(fake.recycled.empty());
}

// The executor refuses these with the guardrail code, and the fake records nothing.
TEST_F(DesktopToolsTest, SafetyCheckerRefusesBeforeTheTool) {
    const std::pair<const char*, json> steps[] = {
        {"dev.run", {{"command", "NMAP -sS 10.0.0.0/24"}}},
        {"file.open", {{"path", "\\\\host\\share\\x.txt"}}},
    };
    for (const auto& [tool, args] : steps) {
        ToolResult r = run(tool, args);
        EXPECT_EQ(code, "guardrail") << tool;
        EXPECT_FALSE(r.ok);
    }
    EXPECT_FALSE(fake.touched());
}

// A missing text writes an empty clipboard, and an empty read gives a placeholder. One byte over
// kClipWriteMaxBytes is refused without a write, so clipWrites stays 2, while exactly the maximum
// is taken.
TEST_F(DesktopToolsTest, ClipboardBounds) {
    ToolResult r = run("clip.write", {{"text", "caf\xC3\xA9"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail, "copied to the clipboard");
    EXPECT_EQ(run("clip.read", json::object()).detail, "caf\xC3\xA9");
    EXPECT_TRUE(run("clip.write", json::object()).ok);  // an empty text
    EXPECT_EQ(run("clip.read", json::object()).detail, "(clipboard is empty)");

    r = run("clip.write", {{"text", std::string(kClipWriteMaxBytes + 1, 'x')}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(fake.clipWrites, 2);
    EXPECT_TRUE(run("clip.write", {{"text", std::string(kClipWriteMaxBytes, 'x')}}).ok);

    // A long text is cut on a character boundary and says so.
    std::string euros;
    // 3000 three-byte characters make 9000 bytes; the read keeps 7998 bytes, 2666 whole
    // characters, then adds the note.
    for (int i = 0; i < 3000; ++i) euros += "\xE2\x82\xAC";  // 9000 bytes
    fake.clip = utf8ToWideText(euros);
    r = run("clip.read", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail.substr(0, 7998), euros.substr(0, 7998));
    EXPECT_EQ(r.detail.substr(7998), "\n(cut: the clipboard holds 9000 bytes of text)");

    // Excluded content is read as nothing, so none of the text appears.
    fake.clipExcluded = true;
    r = run("clip.read", json::object());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.detail.find("\xE2\x82\xAC"), std::string::npos);

    // A clipboard that won't open is busy for both reading and writing.
    fake.clipOpens = false;
    EXPECT_EQ(run("clip.read", json::object()).detail, "clipboard busy");
    EXPECT_EQ(run("clip.write", {{"text", "x"}}).detail, "clipboard busy");
}

// Exit 0 succeeds and any other exit fails; either way the output is given as is, or a placeholder
// when empty. An unread exit or a timeout fails with a note, and a command that never started has
// its own text. Each run is given kDevRunLimitMs.
TEST_F(DesktopToolsTest, DevRunOutcomes) {
    std::string euros;
    for (int i = 0; i < 5000; ++i) euros += "\xE2\x82\xAC";
    struct Row {
        CommandRun run;
        bool ok;
        std::string detail;
    };
    auto made = [](bool started, bool timedOut, std::optional<std::int64_t> exit, std::string output) {
        CommandRun r;
        r.started = started;
        r.timedOut = timedOut;
        r.exit = exit;
        r.output = std::move(output);
        return r;
    };
    std::vector<Row> rows;
    rows.push_back({made(true, false, 0, "hello\r\n"), true, "hello\r\n"});
    rows.push_back({made(true, false, 0, ""), true, "(no output)"});
    rows.push_back({made(true, false, 1, "not found\r\n"), false, "not found\r\n"});
    rows.push_back({made(true, false, 1, ""), false, "(no output)"});
    rows.push_back({made(true, false, std::nullopt, "x"), false, "x\n(couldn't read how it ended)"});
    rows.push_back({made(true, true, 1, "partial"), false,
                    "partial\n(still running after 20 s - I ended it and everything it started)"});
    rows.push_back({made(false, false, std::nullopt, ""), false, "couldn't start the command"});
    // 1 + 3999 × 3 = 11998 bytes, so the output is cut after whole characters.
    rows.push_back({made(true, false, 0, "a" + euros), true, ("a" + euros).substr(0, 11998)});
    for (const auto& row : rows) {
        fake.commandResult = row.run;
        fake.commands.clear();
        ToolResult r = run("dev.run", {{"command", "echo hello"}});
        EXPECT_EQ(r.ok, row.ok) << row.detail.substr(0, 30);
        EXPECT_EQ(r.detail, row.detail);
        EXPECT_FALSE(r.screenChanged);
        ASSERT_EQ(fake.commands.size(), 1u);
        EXPECT_EQ(fake.commands[0].first, "echo hello");
        EXPECT_EQ(fake.commands[0].second, kDevRunLimitMs);
    }
    fake.commands.clear();
    EXPECT_EQ(run("dev.run", json::object()).detail, "no command");
    // Missing or 9000-byte commands are refused before any command runs.
    EXPECT_EQ(run("dev.run", {{"command", std::string(9000, 'a')}}).detail, "that command is too long");
    EXPECT_TRUE(fake.commands.empty());
}

// Every argument of the wrong shape gets a clear text and changes nothing.
TEST_F(DesktopToolsTest, BadArgumentsChangeNothing) {
    const std::pair<const char*, std::vector<const char*>> tools[] = {
        {"sys.volume", {"action", "percent"}}, {"sys.media", {"action"}}, {"music.play", {"query", "app"}},
        {"sys.setting", {"page"}},              {"sys.meetingMode", {"on"}}, {"web.search", {"query"}},
        {"web.open", {"url"}},                  {"file.search", {"query", "ext", "days", "folder"}},
        {"file.open", {"path"}},                {"file.newFolder", {"path"}}, {"file.delete", {"path"}},
        {"clip.write", {"text"}},               {"dev.run", {"command"}},
    };
    // Null, array, object, number and boolean, plus two strings that are not valid UTF-8.
    const json wrongTypes[] = {nullptr, json::array({"x"}), json::object({{"a", 1}}), 7, true, "\xff\xfe",
                               "a\xC3"};
    for (const auto& [tool, keys] : tools) {
        for (const char* key : keys) {
            for (const auto& value : wrongTypes) {
                // A string is right for text keys and a number for numbers: only
                // its broken forms are bad there.
                const bool numberKey = std::string(key) == "percent" || std::string(key) == "days";
                // Numbers are right for percent and days, and booleans for on, so those are
                // skipped.
                if (numberKey && value.is_number()) continue;
                if (std::string(key) == "on" && value.is_boolean()) continue;
                json args = {{key, value}};
                ToolResult r = run(tool, args);
                // The replace handler lets invalid UTF-8 arguments be printed.
                EXPECT_FALSE(r.ok) << tool << " " << args.dump(-1, ' ', false, json::error_handler_t::replace);
                EXPECT_FALSE(r.detail.empty()) << tool;
                EXPECT_EQ(makeValidUtf8(r.detail), r.detail);
            }
        }
        // Control bytes in a path, address or command never reach the system.
        for (const char* key : keys) {
            json args = {{key, "C:\\Users\\me\\Downloads\\a.txt\nC:\\Windows"}};
            if (std::string(tool) == "dev.run" || std::string(tool).rfind("file.", 0) == 0 ||
                std::string(tool) == "web.open" || std::string(tool) == "sys.setting") {
                // Search text keys are skipped; only path, url, page and command keys must refuse
                // the newline.
                if (std::string(key) == "query" || std::string(key) == "ext") continue;
                ToolResult r = run(tool, args);
                EXPECT_FALSE(r.ok) << tool << " " << key;
            }
        }
    }
    // Arguments that are not objects, given straight to runTool.
    for (const json& args : {json(nullptr), json::array({1}), json(5), json("x")}) {
        ToolResult r = runTool(*ToolRegistry::find("sys.lock"), args);
        // Null is not checked for sys.lock, since it locks as with no arguments.
        if (!args.is_null()) {
            EXPECT_FALSE(r.ok) << args.dump();
        }
        r = runTool(*ToolRegistry::find("dev.run"), args);
        EXPECT_FALSE(r.ok) << args.dump();
    }
    // sys.lock with null arguments locks, as with none: take it back out.
    fake.locks = 0;
    // The counters are printed to show which side effect slipped through.
    EXPECT_FALSE(fake.touched()) << "volume " << fake.volumeWrites << ", opened " << fake.opened.size()
                                 << ", created " << fake.created.size() << ", commands " << fake.commands.size();
    EXPECT_FALSE(meetingModeState().active);
}

}  // namespace
}  // namespace tamsel
