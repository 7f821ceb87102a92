#pragma once
// How the armed assistant listens: push-to-talk while the combination is
// held, and conversation mode, a loop that cuts the microphone stream into
// utterances. One listener at a time: push-to-talk is ignored while the loop
// or the live session listens, and either hands-free mode ends the other.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/mic_capture.h"
#include "assistant/speech_segmenter.h"
#include "base/seam.h"
#include "base/settings.h"
#include "tools/reminders.h"

namespace tamsel {

inline constexpr std::size_t kPushToTalkMaxBytes = 960000;  // 30 s
inline constexpr std::size_t kPushToTalkMinBytes = 8000;    // a quarter second

// What listening hands on to the voice task and the state display, and the
// live session it yields to. The platform's are the voice task's own and the
// live session's (wired in voice_port.cpp); tests install fakes (an empty
// member keeps the platform's).
struct VoicePort {
    std::function<void(std::vector<std::uint8_t> wav, bool conversationTurn)> runTask;
    // Begins the screenshot of the task that the next runTask starts.
    std::function<void()> beginScreenshot;
    std::function<void()> abortTask;
    std::function<void(const std::string& state, const std::string& detail)> setState;
    // Opens or renews the service session; true when one is usable.
    std::function<bool(bool force)> ensureSession;
    // Speaks a line on a thread of its own.
    std::function<void(const std::string& text)> speak;
    // Keeps the acknowledgement clips fetched at arming.
    std::function<void(std::vector<std::vector<std::uint8_t>> clips)> setAckClips;
    // A closing phrase ("Bye, Tamsel!") that ends a hands-free session.
    std::function<bool(const std::string& transcript)> isGoodbye;
    // The one microphone push-to-talk and the loop share.
    std::function<MicCapture&()> mic;
    // Whether the live session listens, and its stop (waits for its end).
    std::function<bool()> liveActive;
    std::function<void()> stopLive;
    // Ends the live session for the user's switch without waiting for its
    // worker, leaving the reason for the page; false when none listened.
    std::function<bool(const std::string& reason)> endLive;
};
VoicePort defaultVoicePort();
void fillMissing(VoicePort& installed, const VoicePort& platform);
Seam<VoicePort>& voiceSeam();

// The pause switch and Screen and microphone as a listening loop sees them.
// The loops look once a second, besides the settings' own word when the user
// changes either (followListeningSwitches), for a writer outside this
// process; the settings file is parsed again only when this process wrote it
// since, or its time or size on disk changed (another writer): under Wine a
// parse costs the loop about 4 ms, the looks a small part of that.
struct PauseSwitch {
    std::filesystem::path file = settingsFilePath();
    std::optional<std::filesystem::file_time_type> seenTime;
    std::uintmax_t seenSize = 0;
    std::uint64_t seenWrites = 0;
    bool paused = false;
    // What keeps the assistant from listening now (listeningRefusal).
    std::string_view refusal;

    // Reads both; answers `paused`.
    bool read();
};

// The user's Screen and microphone switch, or the pause, as it is now, over
// whatever already listens: switched off (or paused), push-to-talk drops its
// recording unsent, conversation mode and the live session end, each closing
// its recording and taking its overlays down, and the user hears why, once.
// Returns at once: each listener's thread ends within one of its passes.
void followListeningSwitches();
// What the application hands every saved setting: the two that govern
// listening are followed at once.
void followSettingChange(std::string_view key);
// The one line that says why listening stopped for that reason
// ("no_consent", "paused"), said on a thread of its own.
void tellWhyListeningStopped(std::string_view reason);

// The conversation loop's listening between passes.
struct ConversationListen {
    SpeechSegmenter seg;
    bool wasSkipping = false;
};
// One pass over what the microphone gave. A skipped pass (a task runs, or
// the mute shows) discards it and whatever was half heard;
// the first pass after skipping calls `resumed`. Returns an utterance to send.
std::optional<std::vector<std::uint8_t>> conversationPass(ConversationListen& l, bool skip,
                                                          const std::vector<std::uint8_t>& drained,
                                                          const std::function<void()>& resumed);

void startPushToTalk();
// The recorder's body; a stop of its thread ends the recording unsent.
void pushToTalkCapture(std::stop_token stop);
// Conversation mode; the start refuses once the program is quitting.
void startConversation();
void stopConversation();
// The hold watcher's Escape: drops a recording, else ends conversation mode,
// else stops the running task.
void onEscapeKey();

void ensureToolsRegistered();
void remindersSyncThread(std::stop_token stop);
void pushRemindersToService(const std::vector<Reminder>& list);
void reminderFiredCallback(const Reminder& r);
// The reminder list as it goes to the service: those not done, in order.
std::string pendingRemindersJson(const std::vector<Reminder>& list);
inline std::string reminderSpeech(const Reminder& r) { return "Reminder: " + r.text; }

// The page's "aiArm": "1" when armed, else the reason.
std::string aiArm();

}  // namespace tamsel
