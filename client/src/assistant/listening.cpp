#include "assistant/listening.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/journal.h"
#include "agent/skills.h"
#include "agent/tools.h"
#include "assistant/audio_out.h"
#include "assistant/client.h"
#include "assistant/connector_tools.h"
#include "assistant/endpoints.h"
#include "assistant/live_session.h"
#include "assistant/smart_mode.h"
#include "assistant/speech_segmenter.h"
#include "assistant/voice_session.h"
#include "assistant/voice_task.h"
#include "assistant/wav.h"
#include "base/apartment.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/shutdown.h"
#include "base/text.h"
#include "overlay/cursor_buddy.h"
#include "overlay/status_hud.h"
#include "tools/app_tools.h"
#include "tools/desktop_tools.h"
#include "tools/reminder_tools.h"
#include "tools/windows_tools.h"

namespace tamsel {

namespace {

std::mutex& portLock() {
    static std::mutex m;
    return m;
}
VoicePort& portOverride() {
    static VoicePort p;
    return p;
}

void detached(std::function<void()> work, const char* what) {
    try {
        std::thread([work = std::move(work), what] {
            try {
                work();
            } catch (...) {
                logCaught("listening", what);
            }
        }).detach();
    } catch (...) {
        logCaught("listening", "no thread");
    }
}

void setState(const VoicePort& p, const char* state, const char* detail) {
    if (p.setState) p.setState(state, detail);
}

void joinUnlessSelf(std::thread& t) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

// A plain sleep, not a timed condition wait: under Wine the wait costs the
// loop more than the pass itself, and a stop waits at most one pause.
void loopPause(SmartMode&, int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Clears the microphone mute both where it is kept and where it shows, so
// the HUD never says "Muted" while audio is sent.
void unmute(SmartMode& m) {
    m.micMuted = false;
    setStatusHudMuted(false);
}

}  // namespace

bool PauseSwitch::read() {
    // Looked at before the parse: a write in between is seen at the next look.
    std::uint64_t writes = settingsWriteCount();
    std::error_code timeError, sizeError;
    auto time = std::filesystem::last_write_time(file, timeError);
    auto size = std::filesystem::file_size(file, sizeError);
    bool known = !timeError && !sizeError;
    if (known && seenTime && *seenTime == time && seenSize == size && seenWrites == writes) return paused;
    paused = loadAssistantSettings().paused;
    seenWrites = writes;
    if (known) {
        seenTime = time;
        seenSize = size;
    } else {
        seenTime.reset();
    }
    return paused;
}

void setVoicePort(VoicePort port) {
    std::lock_guard<std::mutex> g(portLock());
    portOverride() = std::move(port);
}

VoicePort voicePort() {
    VoicePort p = defaultVoicePort();
    std::lock_guard<std::mutex> g(portLock());
    const VoicePort& o = portOverride();
    if (o.runTask) p.runTask = o.runTask;
    if (o.abortTask) p.abortTask = o.abortTask;
    if (o.setState) p.setState = o.setState;
    if (o.ensureSession) p.ensureSession = o.ensureSession;
    if (o.speak) p.speak = o.speak;
    if (o.setAckClips) p.setAckClips = o.setAckClips;
    if (o.mic) p.mic = o.mic;
    if (o.isGoodbye) p.isGoodbye = o.isGoodbye;
    return p;
}

void startPushToTalk() {
    SmartMode& m = smartModeInstance();
    if (!m.armed.load() || m.busy.load()) return;
    // One listener at a time: the recorder's stop would also stop the
    // capture the hands-free loop reads.
    if (m.conversation.load() || liveSession().active.load()) return;
    if (loadAssistantSettings().paused) return;
    if (m.recording.exchange(true)) return;
    m.sendOnRelease = true;
    unmute(m);
    joinUnlessSelf(m.pushToTalkThread);
    try {
        m.pushToTalkThread = std::thread(pushToTalkCapture);
    } catch (...) {
        m.recording = false;
        logCaught("listening", "no thread for push-to-talk");
    }
}

void pushToTalkCapture() {
    SmartMode& m = smartModeInstance();
    VoicePort p = voicePort();
    bool com = enterThreadApartment();
    MicCapture& mic = p.mic();
    if (!micCaptureStart(mic)) {
        setState(p, "done", "no_mic");
        m.recording = false;
        leaveThreadApartment(com);
        return;
    }
    playChime(0);
    setState(p, "listening", "");
    std::vector<std::uint8_t> clip;
    while (m.recording.load()) {
        std::vector<std::uint8_t> piece = micCaptureDrain(mic);
        if (!piece.empty()) {
            setCursorBuddyLevel(pcmLevel(pcmMeanAbs(piece.data(), piece.size())));
            clip.insert(clip.end(), piece.begin(), piece.end());
            if (clip.size() >= kPushToTalkMaxBytes) break;
        }
        if (micCaptureLost(mic)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    micCaptureStopWav(mic);
    bool send = m.sendOnRelease.load();
    m.recording = false;
    leaveThreadApartment(com);
    if (send && clip.size() >= kPushToTalkMinBytes && p.runTask)
        p.runTask(wavFromPcm16k(clip), false);
    else
        setState(p, "idle", "");
}

std::optional<std::vector<std::uint8_t>> conversationPass(ConversationListen& l, bool skip,
                                                          const std::vector<std::uint8_t>& drained,
                                                          const std::function<void()>& resumed) {
    if (skip) {
        speechSegmenterSkip(l.seg);
        l.wasSkipping = true;
        return std::nullopt;
    }
    if (l.wasSkipping) {
        l.wasSkipping = false;
        if (resumed) resumed();
    }
    return speechSegmenterFeed(l.seg, drained, [](float level) { setCursorBuddyLevel(level); });
}

void startConversation() {
    if (shutdownRequested()) return;
    // The live session ends first, outside `lock`: its start stops
    // conversation mode while holding its own lock.
    stopLiveSession();
    SmartMode& m = smartModeInstance();
    std::lock_guard<std::mutex> g(m.lock);
    if (m.conversation.exchange(true)) return;
    joinUnlessSelf(m.conversationThread);
    unmute(m);
    try {
        m.conversationThread = std::thread([&m] { m.alwaysOnLoop(); });
    } catch (...) {
        m.conversation = false;
        logCaught("listening", "no thread for conversation mode");
    }
}

void stopConversation() {
    SmartMode& m = smartModeInstance();
    VoicePort p = voicePort();
    std::lock_guard<std::mutex> g(m.lock);
    bool wasOn = m.conversation.exchange(false);
    if (p.abortTask) p.abortTask();
    joinUnlessSelf(m.conversationThread);
    if (wasOn) {
        setState(p, "done", "");
        hideStatusHud();
    }
}

void SmartMode::alwaysOnLoop() {
    VoicePort p = voicePort();
    bool com = enterThreadApartment();
    // The session is warmed up beside the loop: a slow service never holds
    // the thread that a stop joins.
    if (p.ensureSession) detached([ensure = p.ensureSession] { ensure(false); }, "session warm-up threw");
    MicCapture& mic = p.mic();
    if (!micCaptureStart(mic)) {
        setState(p, "done", "no_mic");
        conversation = false;
        leaveThreadApartment(com);
        return;
    }
    setStatusHudCallbacks(
        [this](bool muted) { micMuted = muted; },
        [] {
            // The HUD's own thread: the stop joins the loop, never the HUD.
            detached([] { stopConversation(); }, "dismiss threw");
        });
    setState(p, "listening", "");
    PauseSwitch pauseSwitch;
    bool paused = pauseSwitch.read();
    std::uint32_t counter = 0;
    ConversationListen listen;
    // Kept from pass to pass with the capture's own buffer: a pass allocates nothing.
    std::vector<std::uint8_t> drained;
    while (conversation.load()) {
        counter += 30;
        if (counter >= 1000) {
            paused = pauseSwitch.read();
            counter = 0;
        }
        if (micCaptureLost(mic)) {
            setState(p, "done", "no_mic");
            conversation = false;
            break;
        }
        bool skip = busy.load() || micMuted.load() || statusHud().muted.load() || paused;
        micCaptureDrainInto(mic, drained);
        auto utterance = conversationPass(listen, skip, drained, [&p] { setState(p, "listening", ""); });
        if (utterance) {
            if (p.runTask) p.runTask(wavFromPcm16k(*utterance), true);
            micCaptureDrainInto(mic, drained);
        }
        loopPause(*this, skip ? 40 : 30);
    }
    micCaptureStopWav(mic);
    setState(p, "done", "");
    hideStatusHud();
    leaveThreadApartment(com);
}

void onEscapeKey() {
    SmartMode& m = smartModeInstance();
    if (m.recording.load()) {
        playChime(1);
        m.sendOnRelease = false;
        m.recording = false;
    } else if (m.conversation.load()) {
        stopConversation();
    } else {
        VoicePort p = voicePort();
        if (p.abortTask) p.abortTask();
    }
}

void ensureToolsRegistered() {
    if (voiceSessionInstance().toolsRegistered.exchange(true)) return;
    // The order decides which handler wins where two families name the same
    // tool: a later registration replaces an earlier one.
    ToolRegistry::registerDesktopTools();
    ToolRegistry::registerWindowsTools();
    ToolRegistry::registerTamselTools();
    ToolRegistry::registerAppTools();
    ToolRegistry::registerConnectorTools();
    ToolRegistry::registerJournalTools();
    ToolRegistry::registerSecurityTools();
    ToolRegistry::registerScreenReadingTools();
    ToolRegistry::registerHardwareTools();
    ToolRegistry::registerReminderTools();
    ToolRegistry::registerSkillTools();
}

std::string pendingRemindersJson(const std::vector<Reminder>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const Reminder& r : list)
        if (!r.done) out.push_back(reminderToJson(r));
    return dumpCompact(out);
}

void pushRemindersToService(const std::vector<Reminder>& list) {
    ServiceSnapshot s = serviceSnapshot();
    if (s.token.empty() || !s.client) return;
    std::string body = pendingRemindersJson(list);
    // The scheduler or a tool calls this: the service is not waited for.
    detached([s, body] { assistantFetchReminders(*s.client, s.token, body); }, "reminder push threw");
}

void reminderFiredCallback(const Reminder& r) {
    VoicePort p = voicePort();
    if (p.speak) p.speak(reminderSpeech(r));
}

void remindersSyncThread() {
    VoicePort p = voicePort();
    if (p.ensureSession) p.ensureSession(false);
    ServiceSnapshot s = serviceSnapshot();
    if (s.token.empty() || !s.client) return;
    std::string voice = loadAssistantSettings().voice;
    std::vector<Bytes> clips = assistantFetchAcks(*s.client, s.token, voice);
    if (p.setAckClips) p.setAckClips(std::move(clips));
    std::string text = assistantFetchReminders(*s.client, s.token, "");
    if (!text.empty()) importReminders(parseReminderList(text));
}

bool SmartMode::arm(const HoldCombo& combo, std::string& err) {
    if (shutdownRequested()) {
        err = "quitting";
        return false;
    }
    if (!loadAssistantSettings().consented) {
        err = "no_consent";
        return false;
    }
    if (combo.keys.empty()) {
        disarm();
        return true;
    }
    ensureToolsRegistered();
    detached([] { remindersSyncThread(); }, "reminder sync threw");
    reminderStore().with([](ReminderStore& store) { store.onChanged = pushRemindersToService; });
    HoldCallbacks callbacks;
    callbacks.onPressed = [] { startPushToTalk(); };
    callbacks.onReleased = [this] {
        if (recording.load()) playChime(1);
        sendOnRelease = true;
        recording = false;
    };
    callbacks.onCancelled = [this] {
        if (recording.load()) playChime(1);
        sendOnRelease = false;
        recording = false;
    };
    callbacks.onEscape = [] { onEscapeKey(); };
    holdComboStart(hold, combo, std::move(callbacks));
    prepareScreenshots();
    armed = true;
    try {
        startReminders(reminderFiredCallback);
    } catch (...) {
        logCaught("listening", "the reminder scheduler did not start");
    }
    return true;
}

void SmartMode::disarm() {
    armed = false;
    if (recording.load()) playChime(1);
    sendOnRelease = false;
    recording = false;
    stopConversation();
    holdComboStop(hold);
    stopReminders();
    joinUnlessSelf(pushToTalkThread);
}

void aiConvToggle() {
    if (smartModeInstance().conversation.load())
        stopConversation();
    else
        startConversation();
}

std::string aiArm() {
    std::string err;
    if (smartModeInstance().arm(parseHoldCombo("win+alt"), err)) return "1";
    return err;
}

}  // namespace tamsel
