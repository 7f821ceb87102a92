/*
 * Runs the hands-free live session. startLiveSession, holding lifecycleLock, checks the settings,
 * asks the service for a token, records the token and a fresh id, sets active and starts
 * workerMain. The worker opens the mic, pill and HUD, fetches acknowledgement clips, then feeds
 * mic audio to a speech segmenter; each utterance becomes a runVoiceTurn that sends audio and a
 * screenshot, plays the answer and points the cursor buddy. Stops travel through the shared flags
 * active, cancelStart, clicked and answerStop, which ending() and every wait poll. Service calls
 * run on owned threads through awaitOrStop so the pill keeps being pumped.
 */
#include "assistant/live_session.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "assistant/audio_out.h"
#include "assistant/client.h"
#include "assistant/endpoints.h"
#include "assistant/history.h"
#include "assistant/listening.h"
#include "assistant/mic_capture.h"
#include "assistant/smart_mode.h"
#include "assistant/speech_segmenter.h"
#include "assistant/voice_session.h"
#include "assistant/wav.h"
#include "base/apartment.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/owned_threads.h"
#include "base/random.h"
#include "base/settings.h"
#include "base/shutdown.h"
#include "base/text.h"
#include "capture/capture.h"
#include "overlay/cursor_buddy.h"
#include "overlay/status_hud.h"

namespace tamsel {

// Every state returns a colour and UTF-8 label; Listening and any value outside the enum fall
// through to the blue default.
LivePillLook livePillLook(LivePillState state) {
    switch (state) {
        case LivePillState::Hearing: return {255, 77, 61, "Tamsel Live \xC2\xB7 tap to end"};
        case LivePillState::Thinking: return {235, 180, 60, "Tamsel \xC2\xB7 thinking\xE2\x80\xA6"};
        case LivePillState::Speaking: return {70, 200, 130, "Tamsel \xC2\xB7 speaking"};
        case LivePillState::Listening: break;
    }
    return {60, 140, 255, "Tamsel Live \xC2\xB7 tap to end"};
}

namespace {

// Runs `work` on an owned thread of `lane` and waits for it, pumping the
// pill, until it is done or `stopped` says the wait is no longer wanted (or
// the owner stops). The work keeps its own copies (the client by shared
// pointer), so giving up on it leaves nothing dangling. Work that throws
// answers an empty T.
template <class T>
std::optional<T> awaitOrStop(ThreadLane lane, const char* name, std::function<T(std::stop_token)> work,
                             const std::function<bool()>& stopped, const std::function<void()>& pump) {
    AwaitLimits limits;
    limits.stopped = stopped;
    limits.pump = pump;
    return awaitOwned<T>(lane, name,
                         [work = std::move(work)](std::stop_token stop) {
                             try {
                                 return work(stop);
                             } catch (...) {
                                 logCaught("live session", "a service call threw");
                                 return T{};
                             }
                         },
                         limits);
}

// The service connection the voice session already holds, else one for the
// build's service: both talk to the same place, and sharing it keeps one set
// of handles open.
std::shared_ptr<AssistantClient> liveClient() {
    {
        // The lock is released at the end of this block, before makeServiceClient runs.
        VoiceSessionContext& ctx = voiceSessionInstance();
        auto g = ctx.state.lock();
        if (g->client) return g->client;
    }
    return makeServiceClient();
}

// reason is filled only when ok is false, token only when it is true.
struct StartOutcome {
    bool ok = false;
    std::string reason;
    std::string token;
};

// Asks the service for a session token with the saved sign-in.
std::optional<StartOutcome> requestSessionStart(const std::string& authToken, const std::function<bool()>& stopped) {
    // An empty result means the wait was given up; both early returns here skip the thread.
    if (authToken.empty()) return StartOutcome{false, "signed_out", {}};
    std::shared_ptr<AssistantClient> client = liveClient();
    if (!client) return StartOutcome{false, "offline", {}};
    return awaitOrStop<StartOutcome>(
        ThreadLane::Service, "live session start", [client, authToken](std::stop_token) {
            SessionStartReply r = assistantStartSession(*client, authToken);
            if (r.ok) return StartOutcome{true, {}, r.token};
            // For example "network" or "" becomes "offline", while any other code such as
            // "expired" passes through.
            std::string reason = r.error == "network" || r.error.empty() ? "offline" : r.error;
            return StartOutcome{false, reason, {}};
        },
        stopped, {});
}

// Read under the lock because a renewal in runVoiceTurn may replace the token.
std::string takeToken(LiveSession& s) {
    return s.state.lock()->token;
}

// Lives on workerMain's stack for the whole session; the pill holds the address of clicked, so the
// pill is destroyed before the Worker goes away.
struct Worker {
    Worker(LiveSession& session, LivePillPort p, std::stop_token token)
        : s(session), port(std::move(p)), stop(std::move(token)) {}
    LiveSession& s;
    LivePillPort port;
    void* pill = nullptr;
    std::atomic<bool> clicked{false};
    std::shared_ptr<AssistantClient> client;
    MicCapture mic;
    std::vector<Bytes> acks;
    // Copied once, when the worker starts.
    std::function<bool(const std::string&)> isGoodbye = voiceSeam().get().isGoodbye;
    std::stop_token stop;
    PauseSwitch switches;

    // Any one of these four conditions ends the session; every wait in a turn polls this.
    bool ending() const {
        return !s.active.load() || clicked.load() || shutdownRequested() || stop.stop_requested();
    }
    void pump() {
        if (port.pump) port.pump();
    }
    void pillState(LivePillState st) {
        if (port.setState) port.setState(pill, st);
    }
};

void playAcknowledgement(Bytes pcm) {
    const bool started = startOwnedThread(ThreadLane::Sound, "live acknowledgement", [pcm = std::move(pcm)](std::stop_token stop) {
        std::stop_callback cut(stop, [] { ackStop().store(1); });
        try {
            // The player forgets a stop set before it starts, so a reply
            // can cut only a clip already playing.
            playPcm16k(ackStop(), pcm);
        } catch (...) {
            logCaught("live session", "acknowledgement playback threw");
        }
    });
    // A missing thread costs only the clip; the turn still runs.
    if (!started) logEvent("live session", "no thread for an acknowledgement");
}

// Plays the answer on a thread of its own so that the pill keeps being
// pumped; a stop of the session sets `answerStop` and cuts it.
void playAnswer(Worker& w, const Bytes& pcm) {
    // A fresh flag for each answer. The published state, the player and the stop callback share
    // it, so it outlives this call if the wait is given up.
    auto stop = std::make_shared<std::atomic<std::uint8_t>>(0);
    // Published so that endLiveSessionFor and askLiveSessionToEndAtQuit, on other threads, can cut
    // the answer.
    w.s.state.lock()->answerStop = stop;
    // Catches a stop that came before publication, when no flag was there to set.
    if (w.ending()) stop->store(1);
    awaitOrStop<bool>(ThreadLane::Sound, "live answer",
                      [stop, pcm](std::stop_token own) {
                          std::stop_callback cut(own, [stop] { stop->store(1); });
                          return playPcm16k(*stop, pcm);
                      },
                      [&w, stop] {
                          // Returning false keeps the wait going until the player returns; a stop
                          // only sets the flag.
                          if (w.ending()) stop->store(1);
                          return false;  // the player ends promptly once stopped
                      },
                      [&w] { w.pump(); });
    // Cleared so that later stops do not set a finished answer's flag.
    w.s.state.lock()->answerStop.reset();
}

// The user's switches, looked at again: switched off or paused, the session
// ends and says why. False when it ends.
bool switchesAllow(Worker& w) {
    // read reloads the switches; a non-empty refusal means off or paused.
    w.switches.read();
    if (w.switches.refusal.empty()) return true;
    const std::string reason(w.switches.refusal);
    // The reason is shown only when this call actually ended a listening session.
    if (endLiveSessionFor(reason)) tellWhyListeningStopped(reason);
    return false;
}

void runVoiceTurn(Worker& w, const Bytes& wav) {
    // WAV data under 8000 bytes is dropped without a request.
    if (wav.size() < 8000) return;
    // Heard as the user switched listening off: neither it nor a picture is sent.
    if (w.ending() || !switchesAllow(w)) return;
    w.pillState(LivePillState::Thinking);
    setCursorBuddyState(3);
    showStatusHud(2, "Working on it");

    CaptureResult shot;
    std::int32_t cx = 0, cy = 0;
    // Without a cursor position or a capture, shot is reset, so the request carries the default
    // CaptureResult's fields.
    if (!(w.port.cursor && w.port.cursor(cx, cy)) || !captureScreenAt({cx, cy}, shot)) shot = CaptureResult{};

    std::string conversation;
    conversation = w.s.state.lock()->sessionId;
    // Copies everything the thread needs, so a given-up wait leaves nothing dangling; takes the
    // token as an argument so the retry can pass the renewed one.
    auto ask = [&](const std::string& token) {
        auto client = w.client;
        Bytes jpeg = shot.jpeg;
        int outW = shot.outW, outH = shot.outH;
        return awaitOrStop<AssistReply>(
            ThreadLane::Service, "live assist", [client, token, conversation, wav, jpeg, outW, outH](std::stop_token) {
                return assistantAssist(*client, token, conversation, wav, jpeg, outW, outH, "");
            },
            [&w] { return w.ending(); }, [&w] { w.pump(); });
    };
    std::optional<AssistReply> reply = ask(takeToken(w.s));
    // Only "unauthorized" triggers a renewal, and only once; a second failure is not retried.
    if (reply && !reply->ok && reply->error == "unauthorized") {
        // The session token expired: renew it once and ask again.
        std::string auth = loadAssistantSettings().auth_token;
        std::optional<StartOutcome> renewed = requestSessionStart(auth, [&w] { return w.ending(); });
        if (renewed && renewed->ok) {
            // Stored so later turns and the closing summary use the renewed token.
            w.s.state.lock()->token = renewed->token;
            reply = ask(renewed->token);
        }
    }
    // Empty only when the wait was given up; the main loop then sees the stop and ends.
    if (!reply) return;  // the session ended while waiting
    // Its code only: the reply's words may repeat what was said.
    if (!reply->ok) logEvent("live session", "a turn's reply failed: " + cutUtf8(reply->error, 40));

    // Only the first pointer is used, and only when the capture's sizes are all positive.
    if (reply->ok && !reply->pointers.empty() && shot.region.width() > 0 && shot.region.height() > 0 &&
        shot.srcW > 0 && shot.srcH > 0 && shot.outW > 0 && shot.outH > 0) {
        const ReplyPointer& p = reply->pointers.front();
        MappedPoint at = mapReplyPointToScreen(shot, p.x, p.y);
        if (at.valid) setCursorBuddyTarget(at.x, at.y, p.label);
    }
    // The HUD shows the spoken text, or the transcript when there is none.
    std::string text = reply->speech.empty() ? reply->transcript : reply->speech;
    if (!reply->audio.empty() && !w.ending()) {
        // Cuts an acknowledgement still playing so it does not overlap the answer.
        ackStop().store(1);
        w.pillState(LivePillState::Speaking);
        setCursorBuddyState(4);
        showStatusHud(3, text);
        playAnswer(w, reply->audio);
    }
    // Reached also on failure or without audio, so the pill and HUD always return to listening.
    w.pillState(LivePillState::Listening);
    setCursorBuddyState(2);
    showStatusHud(1, "Listening");
    // Only successful turns are counted; the count decides whether a summary is written. Clearing
    // active on a goodbye ends the loop at its next check.
    if (reply->ok) {
        w.s.turns.fetch_add(1);
        if (w.isGoodbye && w.isGoodbye(reply->transcript)) w.s.active = false;
    }
}

// The closing summary and its history entry, on their own copies: nothing
// waits for them.
void summarizeDetached(LiveSession& s, std::shared_ptr<AssistantClient> client) {
    // The token and id are copied under the lock; the thread never touches state.
    std::string token, id;
    {
        auto st = s.state.lock();
        token = st->token;
        id = st->sessionId;
    }
    std::int64_t startedAt = s.startedAt;
    // s is the static from liveSession() and outlives the thread.
    auto work = [&s, client, token, id, startedAt] {
        SummaryReply summary;
        try {
            if (client) summary = assistantSummarize(*client, token, id);
        } catch (...) {
            logCaught("live session", "the summary threw");
        }
        std::int64_t now = nowUnixSeconds();
        // For example a start at 1000 s and now 1090 s gives 90. A zero start or a clock that
        // moved back gives 0.
        auto duration = static_cast<std::int32_t>(startedAt == 0 ? 0 : std::max<std::int64_t>(0, now - startedAt));
        // Without a titled summary, a generic entry with no items is still written.
        bool done = summary.ok && !summary.title.empty();
        appendAssistantHistory(startedAt, duration, done ? summary.title : "Assistant session",
                               done ? summary.fixed : std::vector<std::string>{});
        // When summariesWritten reaches summariesStarted, every summary is done; the notify wakes
        // whoever waits on summaryDone.
        std::lock_guard<std::mutex> g(s.summaryLock);
        ++s.summariesWritten;
        s.summaryDone.notify_all();
    };
    {
        std::lock_guard<std::mutex> g(s.summaryLock);
        // Counted before the thread starts, so written never passes started; undone if no thread
        // is available.
        ++s.summariesStarted;
    }
    if (!startOwnedThread(ThreadLane::Service, "live summary", [work](std::stop_token) { work(); })) {
        logEvent("live session", "no thread for the summary");
        std::lock_guard<std::mutex> g(s.summaryLock);
        --s.summariesStarted;
    }
}

void workerMain(LiveSession& s, std::stop_token stop) {
    // com is handed back to leaveThreadApartment on both exit paths.
    bool com = enterThreadApartment();
    Worker w(s, livePillSeam().get(), stop);
    w.client = liveClient();
    // A missing client is reported with the same "no_mic" detail.
    if (!w.client || !micCaptureStart(w.mic)) {
        onLiveStatus("start_failed", "no_mic");
        s.active = false;
        leaveThreadApartment(com);
        return;
    }
    setStatusHudMuted(false);
    s.muted = false;
    // The HUD's mute control sets muted, and its close control ends the session.
    setStatusHudCallbacks([&s](bool m) { s.muted = m; }, [&s] { s.active = false; });
    // The pill gets the address of clicked; it may be null, and the session goes on without it.
    if (w.port.create) w.pill = w.port.create(&w.clicked);
    w.pillState(LivePillState::Listening);
    onLiveStatus("started", "");
    cursorBuddyStart();
    setCursorBuddyState(2);
    showStatusHud(1, "Listening");

    {
        std::string token = takeToken(s);
        std::string voice = loadAssistantSettings().voice;
        auto client = w.client;
        // Fetched once per session. A stop or a failure leaves the list empty, and then no clip
        // plays.
        auto acks = awaitOrStop<std::vector<Bytes>>(
            ThreadLane::Service, "live acknowledgements",
            [client, token, voice](std::stop_token) { return assistantFetchAcks(*client, token, voice); },
            [&w] { return w.ending(); }, [&w] { w.pump(); });
        if (acks) w.acks = std::move(*acks);
    }

    SpeechSegmenter seg;
    bool hearing = false;
    int sinceLook = 0;
    while (s.active.load() && !shutdownRequested() && !stop.stop_requested()) {
        if (w.clicked.load()) break;
        // Once a second, for a writer of the settings outside this process;
        // a change made here ends the session at once (endLiveSessionFor).
        if (sinceLook <= 0) {
            if (!switchesAllow(w)) break;
            // Only the sleeps count down: about 34 passes of 30 ms. Time spent in a turn does not
            // count.
            sinceLook = 1000;
        }
        w.pump();
        if (micCaptureLost(w.mic)) {
            onLiveStatus("start_failed", "no_mic");
            break;
        }
        if (s.muted.load()) {
            // While muted, mic audio is thrown away and the segmenter reset, so speech before the
            // mute never joins speech after it.
            micCaptureDrain(w.mic);
            speechSegmenterSkip(seg);
            if (hearing) w.pillState(LivePillState::Listening);
            hearing = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sinceLook -= 50;
            continue;
        }
        Bytes piece = micCaptureDrain(w.mic);
        auto utterance = speechSegmenterFeed(seg, piece, [](float level) { setCursorBuddyLevel(level); });
        if (utterance) {
            hearing = false;
            w.pillState(LivePillState::Thinking);
            if (!w.acks.empty()) {
                // The shared counter rotates the clips: with 3 clips, counts 0,1,2,3 pick 0,1,2,0.
                playAcknowledgement(w.acks[ackCounter().fetch_add(1) % w.acks.size()]);
            }
            runVoiceTurn(w, wavFromPcm16k(*utterance));
            // Audio recorded during the turn, including the answer itself, is discarded before
            // listening resumes.
            micCaptureDrain(w.mic);
            speechSegmenterSkip(seg);
            continue;
        }
        // The pill follows the segmenter's speech flag, updated only when it changes.
        if (seg.inSpeech != hearing) {
            hearing = seg.inSpeech;
            w.pillState(hearing ? LivePillState::Hearing : LivePillState::Listening);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        sinceLook -= 30;
    }
    s.active = false;
    // Cuts an acknowledgement still playing as the session ends.
    ackStop().store(1);
    micCaptureStopWav(w.mic);
    onLiveStatus("stopped", "");
    // A summary is written only after at least one successful turn; the count is then reset for
    // the next session.
    if (s.turns.load() >= 1) summarizeDetached(s, w.client);
    s.turns = 0;
    setCursorBuddyState(0);
    hideStatusHud();
    // Destroyed here, before w and its clicked flag leave scope.
    if (w.port.destroy && w.pill) w.port.destroy(w.pill);
    leaveThreadApartment(com);
}

}  // namespace

void fillMissing(LivePillPort& installed, const LivePillPort& platform) {
    fillPart(installed.create, platform.create);
    fillPart(installed.setState, platform.setState);
    fillPart(installed.pump, platform.pump);
    fillPart(installed.destroy, platform.destroy);
    fillPart(installed.cursor, platform.cursor);
}

Seam<LivePillPort>& livePillSeam() {
    // Built on first use from the platform's port.
    static Seam<LivePillPort> seam(platformLivePillPort());
    return seam;
}

LiveSession& liveSession() {
    static LiveSession s;
    return s;
}

// Bytes 6 and 8 get the version-4 and variant bits: 0xab becomes 0x4b, 0xff becomes 0xbf. The
// result is 32 hex digits and 4 hyphens, which fits in 40 bytes with the terminator.
std::string makeLiveSessionId() {
    std::optional<std::string> r = systemRandomBytes(16);
    std::string b = r && r->size() == 16 ? *r : std::string(16, '\0');
    auto u = [&](int i) { return static_cast<unsigned>(static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)])); };
    char out[40];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u(0), u(1),
                  u(2), u(3), u(4), u(5), (u(6) & 0x0f) | 0x40, u(7), (u(8) & 0x3f) | 0x80, u(9), u(10), u(11), u(12),
                  u(13), u(14), u(15));
    return out;
}

void onLiveStatus(const std::string& event, const std::string& detail) {
    LiveSession& s = liveSession();
    auto st = s.state.lock();
    // Other events leave lastError untouched.
    if (event == "start_failed")
        st->lastError = detail;
    else if (event == "started")
        st->lastError.clear();
}

bool startLiveSession(std::string& reason) {
    LiveSession& s = liveSession();
    // Start and stop take this lock in turn. An already active session returns true and leaves
    // reason unset.
    std::lock_guard<std::mutex> life(s.lifecycleLock);
    if (s.active.load()) return true;
    // Waits for a previous worker that may still be tearing down.
    s.worker.wait();
    // Cleared so that a cancel from an earlier stop does not abort this start.
    s.cancelStart = false;
    s.state.lock()->lastError.clear();
    auto fail = [&](std::string_view why) {
        reason = std::string(why);
        return false;
    };
    if (shutdownRequested()) return fail("quitting");
    AssistantSettings settings = loadAssistantSettings();
    if (std::string_view refused = listeningRefusal(settings); !refused.empty()) return fail(refused);
    if (!captureSupported()) return fail("unsupported_os");
    std::optional<StartOutcome> started =
        requestSessionStart(settings.auth_token, [&s] { return s.cancelStart.load() || shutdownRequested(); });
    // Switched off or paused while the service answered.
    if (s.cancelStart.load() && !shutdownRequested()) {
        if (std::string_view refused = listeningRefusal(loadAssistantSettings()); !refused.empty())
            return fail(refused);
    }
    if (!started) return fail("offline");
    if (!started->ok) {
        reason = started->reason;
        return false;
    }
    // Catches a cancel that arrived after the service answered.
    if (shutdownRequested() || s.cancelStart.load()) return fail("quitting");
    {
        auto st = s.state.lock();
        st->token = started->token;
        st->sessionId = makeLiveSessionId();
    }
    s.turns = 0;
    s.startedAt = nowUnixSeconds();
    s.muted = false;
    // Set before the worker starts so its loop condition holds at once.
    s.active = true;
    // The one listener at a time: conversation mode ends when the live
    // session begins.
    stopConversation();
    if (!s.worker.start(ThreadLane::Session, "live session", [&s](std::stop_token stop) { workerMain(s, stop); })) {
        s.active = false;
        logEvent("live session", "no thread for the worker");
        return fail("no_thread");
    }
    return true;
}

// Takes no lifecycleLock and does not wait.
void askLiveSessionToEndAtQuit() {
    LiveSession& s = liveSession();
    s.cancelStart = true;
    s.active = false;
    auto st = s.state.lock();
    if (st->answerStop) st->answerStop->store(1);
}

bool endLiveSessionFor(const std::string& reason) {
    LiveSession& s = liveSession();
    // A start on its way gives up its wait for the service and starts no worker.
    s.cancelStart = true;
    // exchange lets only one caller see the session as active.
    const bool wasActive = s.active.exchange(false);
    auto st = s.state.lock();
    if (st->answerStop) st->answerStop->store(1);
    if (wasActive) st->lastError = reason;
    return wasActive;
}

void stopLiveSession() {
    LiveSession& s = liveSession();
    // The flags are set before taking the lock, so a start holding it abandons its service wait
    // and frees the lock.
    askLiveSessionToEndAtQuit();
    std::lock_guard<std::mutex> life(s.lifecycleLock);
    // Cleared again in case a start that finished under the lock set it true.
    s.active = false;
    s.worker.wait();
}

void liveStartThread(std::stop_token) {
    try {
        // Whether this call starts or stops is decided by active when the thread runs.
        if (!liveSession().active.load()) {
            std::string reason;
            if (!startLiveSession(reason)) onLiveStatus("start_failed", reason);
        } else {
            stopLiveSession();
        }
    } catch (...) {
        logCaught("live session", "start or stop threw");
    }
}

void startLiveSessionAsync() {
    // A quit meanwhile reaches the start through the owner: its wait for the
    // service gives up, and a worker is no longer started.
    if (!startOwnedThread(ThreadLane::Session, "live start", liveStartThread))
        logEvent("live session", "no thread to start or stop");
}

void aiToggle() {
    // Starting the live session is not consent: only the user's Screen and
    // microphone switch gives it, and the start refuses without it.
    startLiveSessionAsync();
}

bool aiRunning() { return liveSession().active.load(); }

std::string aiLastError() {
    LiveSession& s = liveSession();
    return s.state.lock()->lastError;
}

}  // namespace tamsel
