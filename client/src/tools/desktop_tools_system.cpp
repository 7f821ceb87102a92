// Sound, media, settings pages, the lock and meeting mode: sys.volume,
// sys.media, music.play, sys.setting, sys.lock and sys.meetingMode.
#include "tools/desktop_tool_rules.h"

#include <string>
#include <string_view>

#include "base/text.h"
#include "base/web_address.h"
#include "tools/arg_words.h"

namespace tamsel {

using nlohmann::json;
using namespace desktop_rules;

namespace {

// A function-local static, made on first use. The meeting tool, meetingModeState and
// resetMeetingModeState all go through its lock.
Guarded<MeetingModeState>& meetingState() {
    static Guarded<MeetingModeState> state;
    return state;
}


// These word tables map each action word to its meaning. The same tables feed argChoice, so the
// words that are accepted and the words that are listed always agree.
constexpr WordMeaning<VolumeAction> kVolumeWords[] = {{"set", VolumeAction::set},
                                                      {"mute", VolumeAction::mute},
                                                      {"unmute", VolumeAction::unmute},
                                                      {"up", VolumeAction::up},
                                                      {"down", VolumeAction::down}};

// Both "prev" and "previous" give MediaCommand::previous.
constexpr WordMeaning<MediaCommand> kMediaWords[] = {
    {"play", MediaCommand::play},         {"pause", MediaCommand::pause},   {"playpause", MediaCommand::playPause},
    {"next", MediaCommand::next},         {"prev", MediaCommand::previous}, {"previous", MediaCommand::previous},
    {"stop", MediaCommand::stop}};

constexpr WordMeaning<MusicApp> kMusicAppWords[] = {{"spotify", MusicApp::spotify}, {"youtube", MusicApp::youtube}};

// Allows at most 64 characters, each a letter, digit, '_' or '-'. For example, "network-wifi"
// passes, and "display?x=1" fails at the '?'.
bool validSettingsPage(std::string_view page) {
    if (page.size() > 64) return false;
    return std::all_of(page.begin(), page.end(), [](char c) {
        return isAsciiAlnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

}  // namespace

namespace desktop_rules {

// A missing action means "set". The tool treats an empty result as a word it does not know and
// answers with kVolumeRefusal.
std::optional<VolumeAction> volumeActionArg(const json& args) { return argMeaning(args, "action", "set", kVolumeWords); }
std::optional<MediaCommand> mediaCommandArg(const json& args) {
    return argMeaning(args, "action", "playpause", kMediaWords);
}
std::optional<MusicApp> musicAppArg(const json& args) { return argMeaning(args, "app", "spotify", kMusicAppWords); }
ArgChoice volumeActionChoice() { return argChoice("action", kVolumeWords); }
ArgChoice mediaCommandChoice() { return argChoice("action", kMediaWords); }
ArgChoice musicAppChoice() { return argChoice("app", kMusicAppWords); }

ToolResult sysVolumeToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"action", ArgKind::text}, {"percent", ArgKind::integer}})) return *bad;
    const DesktopPort p = ports();
    const std::optional<VolumeAction> action = volumeActionArg(args);
    // The word is checked before the port, so an unknown action is refused even where no desktop
    // port exists.
    if (!action) return failedResult(kVolumeRefusal, kVolumeRefusal);
    if (!p.openVolume) return unavailable();
    VolumeAccess volume = p.openVolume();
    switch (volume.reach) {
        case VolumeReach::noAudioSystem: return failedResult("couldn't reach the audio system");
        case VolumeReach::noDevice: return failedResult("no audio output device");
        case VolumeReach::noControl: return failedResult("couldn't reach the volume control");
        case VolumeReach::ok: break;
    }
    VolumeControl& c = volume.control;
    // Reading the mute state or the level is optional, but both setters are needed for every
    // action.
    if (!c.setMute || !c.setLevel) return failedResult("couldn't reach the volume control");
    if (*action == VolumeAction::mute) {
        c.setMute(true);
        return succeeded("muted");
    }
    if (*action == VolumeAction::unmute) {
        c.setMute(false);
        return succeeded("unmuted");
    }
    // An unreadable level counts as 0.5. Steps are 0.1 and are clamped to the 0 to 1 range, so
    // 0.95 up gives 1.0 and 0.05 down gives 0.0.
    const float level = (c.level ? c.level() : std::nullopt).value_or(0.5f);
    if (*action == VolumeAction::up) {
        // Turning the volume up also unmutes; turning it down leaves the mute as it is.
        c.setMute(false);
        c.setLevel(std::min(level + 0.1f, 1.0f));
        return succeeded("volume up");
    }
    if (*action == VolumeAction::down) {
        c.setLevel(std::max(level - 0.1f, 0.0f));
        return succeeded("volume down");
    }
    // percent defaults to 50 and is clamped to 0 to 100. For example, 150 becomes 100, which is
    // set as level 1.0.
    const auto percent = static_cast<int>(clampInt(jsonIntArg(args, "percent", 50), 0, 100));
    c.setMute(false);
    c.setLevel(static_cast<float>(percent) / 100.0f);
    return succeeded("volume set to " + std::to_string(percent) + "%");
}


// The media session knows whether anything plays and whether the player took
// the command. A system without sessions gets the command as an app command
// instead: nobody answers that, so the tool says only that it was sent.
ToolResult sysMediaToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"action", ArgKind::text}})) return *bad;
    const DesktopPort p = ports();
    const std::optional<MediaCommand> known = mediaCommandArg(args);
    if (!known) return failedResult(kMediaRefusal, kMediaRefusal);
    if (!p.openMediaSession && !p.sendMediaCommand) return unavailable();
    const MediaCommand command = *known;
    const std::string said = argWord(args, "action", "playpause");
    if (p.openMediaSession) {
        const MediaSessionAccess session = p.openMediaSession();
        using Reach = MediaSessionAccess::Reach;
        // A failed session, or no session at all, ends here without trying the app command. That
        // fallback is used only when openMediaSession is absent, or when reach is none of the
        // three cases handled here.
        if (session.reach == Reach::failed) return failedResult("couldn't reach the media controls");
        // Pausing what does not play would do nothing, or start it where a
        // player takes pause as its toggle.
        if (session.reach == Reach::noSession ||
            (session.reach == Reach::ok && command == MediaCommand::pause &&
             session.state != PlaybackState::playing && session.state != PlaybackState::unknown))
            return failedResult("nothing seems to be playing right now");
        if (session.reach == Reach::ok) {
            // A session with no send function, or one that gives no answer, counts as unreachable.
            // A false answer means the player refused the command.
            const std::optional<bool> accepted = session.send ? session.send(command) : std::nullopt;
            if (!accepted) return failedResult("couldn't reach the media controls");
            if (!*accepted) return failedResult("the current player didn't accept that");
            return succeeded(said + " - done");
        }
    }
    if (!p.sendMediaCommand || !p.sendMediaCommand(command)) return failedResult("couldn't reach the media controls");
    return succeeded(said + " - sent");
}

// Encodes the query and opens either a Spotify search URI, checked against kMaxUrlLength, or a
// YouTube results address, checked by isOpenableUrl. A missing app means Spotify.
ToolResult musicPlayToolRun(const json& args) {
    if (auto bad = badArguments(args, {{"query", ArgKind::text}, {"app", ArgKind::text}})) return *bad;
    const std::string query = argString(args, "query", "");
    if (query.empty()) return failedResult("what should I play?");
    const DesktopPort p = ports();
    if (!p.shellOpen) return unavailable();
    const std::optional<MusicApp> app = musicAppArg(args);
    if (!app) return failedResult(kMusicAppRefusal, kMusicAppRefusal);
    const std::string encoded = encodeSearchQuery(query);
    if (*app == MusicApp::spotify) {
        const std::string uri = "spotify:search:" + encoded;
        if (uri.size() > kMaxUrlLength) return failedResult("that's too long to search for");
        // When the shell cannot open the spotify: URI, the failure is reported as Spotify not
        // being installed.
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

// The tool turns meeting mode on unless the arguments are an object with "on" set to false. The
// saved state lets turning it off restore the mute, notifications and icons that were there
// before.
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
    // Turning it off while it is not on still puts back the defaults: unmuted, notifications
    // enabled, icons shown. The state is then cleared.
    if (args.is_object() && !argBool(args, "on", true)) {
        setMute(state.active ? state.wasMuted : false);
        p.writeToastEnabled(state.active ? (state.toastsWereEnabled ? 1u : 0u) : 1u);
        p.setDesktopIconsVisible(state.active ? state.iconsWereVisible : true);
        // true undoes the minimize-all done when meeting mode was turned on.
        p.minimizeAll(true);
        state = {};
        return succeeded("meeting mode off - everything's back");
    }
    // Returning here leaves the saved state untouched. A second "on" would otherwise record the
    // muted, quiet desktop as the state to go back to.
    if (state.active) return succeeded("meeting mode is already on");
    MeetingModeState saved;
    {
        VolumeAccess v = p.openVolume();
        // A mute state that cannot be read counts as not muted.
        saved.wasMuted = v.reach == VolumeReach::ok && v.control.muted && v.control.muted().value_or(false);
    }
    // A notification setting that cannot be read counts as enabled.
    saved.toastsWereEnabled = p.readToastEnabled().value_or(1) != 0;
    saved.iconsWereVisible = p.desktopIconsVisible();
    setMute(true);
    p.writeToastEnabled(0);
    p.setDesktopIconsVisible(false);
    p.minimizeAll(false);
    // The shared state changes only after every switch has been set, while the lock is still held.
    saved.active = true;
    state = saved;
    ToolResult r = succeeded("meeting mode on: muted, notifications off, desktop hidden");
    r.say = "you're clear - say the word to put it all back after";
    return r;
}

}  // namespace desktop_rules

// Uses the same table as the sys.media tool, so both accept the same words.
std::optional<MediaCommand> mediaCommandFor(std::string_view action) { return meaningOf(kMediaWords, action); }

// Copies the state under its lock, so the caller never sees one half-way through a change.
MeetingModeState meetingModeState() {
    return meetingState().with([](const MeetingModeState& state) { return state; });
}

void resetMeetingModeState() {
    meetingState().with([](MeetingModeState& state) { state = {}; });
}

}  // namespace tamsel
