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
#include "assistant/smart_mode.h"
#include "assistant/speech_segmenter.h"
#include "assistant/voice_session.h"
#include "assistant/voice_task.h"
#include "assistant/wav.h"
#include "base/apartment.h"
#include "base/log.h"
#include "base/owned_threads.h"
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

// Work nobody waits for, on an owned thread of `lane`.
void background(ThreadLane lane, const char* name, std::function<void(std::stop_token)> work) {
    try {
        if (!startOwnedThread(lane, name, [work = std::move(work), name](std::stop_token stop) {
                try {
                    work(stop);
                } catch (...) {
                    logCaught("listening", name);
                }
            }))
            logEvent("listening", std::string("no thread: ") + name);
    } catch (...) {
        logCaught("listening", "no thread");
    }
}

void setState(const VoicePort& p, const char* state, const char* detail) {
    if (p.setState) p.setState(state, detail);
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
    const AssistantSettings settings = loadAssistantSettings();
    paused = settings.paused;
    refusal = listeningRefusal(settings);
    seenWrites = writes;
    if (known) {
        seenTime = time;
        seenSize = size;
    } else {
        seenTime.reset();
    }
    return paused;
}

void fillMissing(VoicePort& installed, const VoicePort& platform) {
    fillPart(installed.runTask, platform.runTask);
    fillPart(installed.beginScreenshot, platform.beginScreenshot);
    fillPart(installed.abortTask, platform.abortTask);
    fillPart(installed.setState, platform.setState);
    fillPart(installed.ensureSession, platform.ensureSession);
    fillPart(installed.speak, platform.speak);
    fillPart(installed.setAckClips, platform.setAckClips);
    fillPart(installed.isGoodbye, platform.isGoodbye);
    fillPart(installed.mic, platform.mic);
    fillPart(installed.liveActive, platform.liveActive);
    fillPart(installed.stopLive, platform.stopLive);
    fillPart(installed.endLive, platform.endLive);
}

Seam<VoicePort>& voiceSeam() {
    static Seam<VoicePort> seam(defaultVoicePort());
    return seam;
}

// Said once per refused start: the user pressed or switched something and
// hears why nothing listens and where to allow it.
void refuseWithoutConsent() {
    VoicePort p = voiceSeam().get();
    setState(p, "done", "no_consent");
    if (p.speak) p.speak(std::string(kNoConsentSay));
}

void tellWhyListeningStopped(std::string_view reason) {
    logEvent("listening", "stopped by the user's switch: " + std::string(reason));
    const std::string_view line = listeningRefusalSay(reason);
    VoicePort p = voiceSeam().get();
    if (p.speak && !line.empty()) p.speak(std::string(line));
}

void followListeningSwitches() {
    const std::string reason(listeningRefusal(loadAssistantSettings()));
    if (reason.empty()) return;
    SmartMode& m = smartModeInstance();
    VoicePort p = voiceSeam().get();
    bool stopped = false;
    // What Escape does to a recording: dropped, never sent.
    if (m.recording.load()) {
        m.sendOnRelease = false;
        stopped = m.recording.exchange(false);
    }
    // The loop sees the mode off at its next pass; its task stops as the
    // mode's own stop stops it.
    if (m.conversation.exchange(false)) {
        if (p.abortTask) p.abortTask();
        stopped = true;
    }
    if (p.endLive && p.endLive(reason)) stopped = true;
    if (stopped) tellWhyListeningStopped(reason);
}

void followSettingChange(std::string_view key) {
    if (key == "screen_mic_consent" || key == "paused") followListeningSwitches();
}

void startPushToTalk() {
    SmartMode& m = smartModeInstance();
    if (!m.armed.load() || m.busy.load()) return;
    // One listener at a time: the recorder's stop would also stop the
    // capture the hands-free loop reads.
    if (m.conversation.load() || voiceSeam().get().liveActive()) return;
    const AssistantSettings settings = loadAssistantSettings();
    if (settings.paused) return;
    if (!screenMicAllowed(settings)) {
        refuseWithoutConsent();
        return;
    }
    if (m.recording.exchange(true)) return;
    m.sendOnRelease = true;
    unmute(m);
    // The last recording's thread ends once it has handed its clip on.
    m.pushToTalk.wait();
    if (!m.pushToTalk.start(ThreadLane::Listening, "push-to-talk", pushToTalkCapture)) {
        m.recording = false;
        logEvent("listening", "no thread for push-to-talk");
    }
}

void pushToTalkCapture(std::stop_token stop) {
    SmartMode& m = smartModeInstance();
    VoicePort p = voiceSeam().get();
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
    while (m.recording.load() && !stop.stop_requested()) {
        std::vector<std::uint8_t> piece = micCaptureDrain(mic);
        if (!piece.empty()) {
            setCursorBuddyLevel(pcmLevel(pcmMeanAbs(piece.data(), piece.size())));
            clip.insert(clip.end(), piece.begin(), piece.end());
            if (clip.size() >= kPushToTalkMaxBytes) break;
        }
        if (micCaptureLost(mic)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The task's screenshot is taken on its own thread while the device
    // closes, rather than after.
    if (m.sendOnRelease.load() && !stop.stop_requested() && clip.size() >= kPushToTalkMinBytes && p.beginScreenshot)
        p.beginScreenshot();
    micCaptureStopWav(mic);
    bool send = m.sendOnRelease.load() && !stop.stop_requested() && clip.size() >= kPushToTalkMinBytes && p.runTask;
    m.recording = false;
    leaveThreadApartment(com);
    if (send)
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
    const AssistantSettings settings = loadAssistantSettings();
    if (settings.paused) return;
    if (!screenMicAllowed(settings)) {
        refuseWithoutConsent();
        return;
    }
    // The live session ends first, outside `lock`: its start stops
    // conversation mode while holding its own lock.
    voiceSeam().get().stopLive();
    SmartMode& m = smartModeInstance();
    std::lock_guard<std::mutex> g(m.lock);
    if (m.conversation.exchange(true)) return;
    m.conversationLoop.wait();
    unmute(m);
    if (!m.conversationLoop.start(ThreadLane::Listening, "conversation loop",
                                  [&m](std::stop_token stop) { m.alwaysOnLoop(stop); })) {
        m.conversation = false;
        logEvent("listening", "no thread for conversation mode");
    }
}

void stopConversation() {
    SmartMode& m = smartModeInstance();
    VoicePort p = voiceSeam().get();
    std::lock_guard<std::mutex> g(m.lock);
    bool wasOn = m.conversation.exchange(false);
    if (p.abortTask) p.abortTask();
    m.conversationLoop.wait();
    if (wasOn) {
        setState(p, "done", "");
        hideStatusHud();
    }
}

void SmartMode::alwaysOnLoop(std::stop_token stop) {
    VoicePort p = voiceSeam().get();
    bool com = enterThreadApartment();
    // The session is warmed up beside the loop: a slow service never holds
    // the thread that a stop waits for.
    if (p.ensureSession)
        background(ThreadLane::Service, "session warm-up", [ensure = p.ensureSession](std::stop_token) { ensure(false); });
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
            // The HUD's own thread: the stop waits for the loop, never the HUD.
            background(ThreadLane::Listening, "conversation dismiss", [](std::stop_token) { stopConversation(); });
        });
    setState(p, "listening", "");
    PauseSwitch switches;
    switches.read();
    std::uint32_t counter = 0;
    ConversationListen listen;
    // Kept from pass to pass with the capture's own buffer: a pass allocates nothing.
    std::vector<std::uint8_t> drained;
    while (conversation.load() && !stop.stop_requested()) {
        counter += 30;
        if (counter >= 1000) {
            switches.read();
            counter = 0;
        }
        // Switched off or paused behind the settings' back: the mode ends
        // as it does when the user's switch says so.
        if (!switches.refusal.empty()) {
            if (conversation.exchange(false)) tellWhyListeningStopped(switches.refusal);
            break;
        }
        if (micCaptureLost(mic)) {
            setState(p, "done", "no_mic");
            conversation = false;
            break;
        }
        bool skip = busy.load() || micMuted.load() || statusHud().muted.load();
        micCaptureDrainInto(mic, drained);
        auto utterance = conversationPass(listen, skip, drained, [&p] { setState(p, "listening", ""); });
        if (utterance && !stop.stop_requested()) {
            if (p.runTask) p.runTask(wavFromPcm16k(*utterance), true);
            micCaptureDrainInto(mic, drained);
        }
        loopPause(*this, skip ? 40 : 30);
    }
    // A quit ends the mode with its loop.
    if (stop.stop_requested()) conversation = false;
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
        VoicePort p = voiceSeam().get();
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
    background(ThreadLane::Service, "reminder push",
               [s, body](std::stop_token) { assistantFetchReminders(*s.client, s.token, body); });
}

void reminderFiredCallback(const Reminder& r) {
    VoicePort p = voiceSeam().get();
    if (p.speak) p.speak(reminderSpeech(r));
}

void remindersSyncThread(std::stop_token stop) {
    VoicePort p = voiceSeam().get();
    if (p.ensureSession) p.ensureSession(false);
    ServiceSnapshot s = serviceSnapshot();
    if (s.token.empty() || !s.client || stop.stop_requested()) return;
    std::string voice = loadAssistantSettings().voice;
    std::vector<Bytes> clips = assistantFetchAcks(*s.client, s.token, voice);
    if (p.setAckClips) p.setAckClips(std::move(clips));
    if (stop.stop_requested()) return;
    std::string text = assistantFetchReminders(*s.client, s.token, "");
    if (!text.empty()) importReminders(parseReminderList(text));
}

bool SmartMode::arm(const HoldCombo& combo, std::string& err) {
    if (shutdownRequested()) {
        err = "quitting";
        return false;
    }
    const AssistantSettings settings = loadAssistantSettings();
    if (!screenMicAllowed(settings)) {
        err = "no_consent";
        return false;
    }
    // Paused is one state: nothing is armed, so nothing listens or shows
    // as listening until the user turns the assistant back on.
    if (settings.paused) {
        err = "paused";
        return false;
    }
    if (combo.keys.empty()) {
        disarm();
        return true;
    }
    ensureToolsRegistered();
    background(ThreadLane::Service, "reminder sync", remindersSyncThread);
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
    // Disarmed, the assistant listens in no way: the live session ends too.
    if (VoicePort p = voiceSeam().get(); p.stopLive) p.stopLive();
    holdComboStop(hold);
    stopReminders();
    pushToTalk.wait();
}

void SmartMode::askToEndAtQuit() {
    armed = false;
    sendOnRelease = false;
    recording = false;
    conversation = false;
    VoicePort p = voiceSeam().get();
    if (p.abortTask) p.abortTask();
}

void SmartMode::runVoiceTask(std::vector<std::uint8_t> wav, bool conversation) {
    startVoiceTask(std::move(wav), conversation);
}

SmartMode& smartModeInstance() {
    static SmartMode instance;
    return instance;
}

bool aiConvOn() { return smartModeInstance().conversation.load(); }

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
