#include "assistant/voice_task.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <optional>
#include <memory>
#include <mutex>

#include "agent/executor.h"
#include "agent/journal.h"
#include "agent/tools.h"
#include "assistant/audio_out.h"
#include "assistant/endpoints.h"
#include "assistant/goodbye.h"
#include "assistant/history.h"
#include "assistant/smart_mode.h"
#include "assistant/speech.h"
#include "assistant/task_apartment.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_session.h"
#include "base/owned_threads.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/random.h"
#include "base/settings.h"
#include "overlay/annotations.h"

namespace tamsel {

namespace {

// Shared by a task's worker and its watchdog; the last of the two frees it.
struct TaskFlags {
    std::uint64_t generation = 0;
    std::mutex lock;
    std::condition_variable_any changed;
    bool finished = false;
    std::atomic<bool> timedOut{false};
};

void taskWatchdog(std::stop_token stop, std::shared_ptr<TaskFlags> flags, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(flags->lock);
    if (flags->changed.wait_for(hold, stop, limit, [&] { return flags->finished; })) return;
    // A quit stops the task through its own thread, not as a timeout.
    if (stop.stop_requested()) return;
    flags->timedOut = true;
    hold.unlock();
    // Only its own task: one that ended, or was already stopped, is left alone.
    abortTaskOf(flags->generation);
}

// Screenshots are taken on one long-lived thread rather than on each task's
// fresh worker. Under Wine a thread's first call that reaches the display
// (the pointer's position) opens a display connection of its own, about 30 ms
// before every request, and the capture keeps its frame buffers per thread.
// It is an owned thread of the Voice lane: it waits for work until it is
// stopped, and then finishes every job left so that no asker waits on it.
struct ScreenJob {
    std::function<void()> work;
    bool done = false;
};

struct ScreenThread {
    std::mutex lock;
    std::condition_variable_any changed;
    std::deque<std::shared_ptr<ScreenJob>> jobs;
    bool started = false;
};

ScreenThread& screenThread() {
    static ScreenThread thread;
    return thread;
}

void screenThreadMain(std::stop_token stop) {
    ScreenThread& t = screenThread();
    {
        // The capture encodes through COM, as the task's own thread would.
        TaskApartment apartment;
        // Opens this thread's way to the display before a task needs it.
        pointerPosition();
        std::unique_lock<std::mutex> hold(t.lock);
        for (;;) {
            if (!t.changed.wait(hold, stop, [&] { return !t.jobs.empty(); })) break;
            std::shared_ptr<ScreenJob> job = std::move(t.jobs.front());
            t.jobs.pop_front();
            hold.unlock();
            try {
                job->work();
            } catch (...) {
                logCaught("screenshot thread", caughtExceptionText());
            }
            hold.lock();
            job->done = true;
            t.changed.notify_all();
        }
    }
    // Stopped: the jobs left are answered "not taken", and the next asker
    // starts the thread again (or takes its screenshot itself).
    std::lock_guard<std::mutex> hold(t.lock);
    for (auto& job : t.jobs) job->done = true;
    t.jobs.clear();
    t.started = false;
    t.changed.notify_all();
}

// Starts the thread unless it runs; under the thread's lock. False when it
// could not start.
bool ensureScreenThreadLocked(ScreenThread& t) {
    if (t.started) return true;
    t.started = startVoiceThread("screenshots", screenThreadMain);
    if (!t.started) logEvent("screenshot thread", "no thread; screenshots are taken on the task's own");
    return t.started;
}

// A screenshot asked of that thread; the work fills `shot` and never touches
// the asker, who may have gone (an aborted task leaves its screenshot).
struct PendingShot {
    struct Result {
        CaptureResult shot;
        bool taken = false;
    };
    std::shared_ptr<Result> result = std::make_shared<Result>();
    std::shared_ptr<ScreenJob> job;  // none: taken on the asker's thread at the finish
};

// Every screenshot of the task asks the user's switches, at the moment it is
// taken (captureScreenAt's gate): a switch turned off mid-task stops the next one.
bool captureIfAllowed(CaptureResult& shot) { return captureScreenAt(pointerPosition(), shot); }

PendingShot startScreenshot() {
    PendingShot pending;
    ScreenThread& t = screenThread();
    std::lock_guard<std::mutex> hold(t.lock);
    if (!ensureScreenThreadLocked(t)) return pending;
    pending.job = std::make_shared<ScreenJob>();
    pending.job->work = [result = pending.result] { result->taken = captureIfAllowed(result->shot); };
    t.jobs.push_back(pending.job);
    t.changed.notify_all();
    return pending;
}

// Waits for the screenshot, keeps its geometry for the reply's pointers and
// returns its JPEG (empty, and 0 x 0, when none was taken).
std::vector<std::uint8_t> finishScreenshot(PendingShot& pending, int& width, int& height) {
    width = 0;
    height = 0;
    PendingShot::Result& r = *pending.result;
    if (!pending.job) {
        r.taken = captureIfAllowed(r.shot);
    } else {
        ScreenThread& t = screenThread();
        std::unique_lock<std::mutex> hold(t.lock);
        t.changed.wait(hold, [&] { return pending.job->done; });
    }
    if (!r.taken) return {};
    CaptureResult& shot = r.shot;
    width = shot.outW;
    height = shot.outH;
    VoiceSessionContext& ctx = voiceSessionInstance();
    auto hold = ctx.state.lock();
    hold->capture.region = shot.region;
    hold->capture.srcW = shot.srcW;
    hold->capture.srcH = shot.srcH;
    hold->capture.outW = shot.outW;
    hold->capture.outH = shot.outH;
    hold->capture.monitorRect = shot.monitorRect;
    hold->captureValid = shot.region.width() > 0 && shot.region.height() > 0 && shot.srcW > 0 && shot.srcH > 0 &&
                       shot.outW >= 1 && shot.outH >= 1;
    return std::move(shot.jpeg);
}

// The screenshot begun for the next task, before its clip is ready.
Guarded<std::optional<PendingShot>>& earlyShot() {
    static Guarded<std::optional<PendingShot>> shot;
    return shot;
}

// Takes the screenshot begun early, so that none is left for a later task.
std::optional<PendingShot> takeEarlyShot() {
    return earlyShot().with([](std::optional<PendingShot>& s) {
        std::optional<PendingShot> out = std::move(s);
        s.reset();
        return out;
    });
}

std::string newConversationId() {
    std::optional<std::string> bytes = systemRandomBytes(6);
    unsigned long first = 0;
    unsigned second = 0;
    if (bytes && bytes->size() == 6) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
        first = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        second = (b[4] << 8) | b[5];
    } else {
        // No generator: the clock still keeps the id apart from other runs'.
        auto t = static_cast<std::uint64_t>(voiceNow().time_since_epoch().count());
        first = static_cast<unsigned long>(t & 0xFFFFFFFFu);
        second = static_cast<unsigned>((t >> 32) & 0xFFFFu);
    }
    char text[48];
    std::snprintf(text, sizeof text, "smart-%08lx%04x", first, second);
    return text;
}

struct VoiceTask {
    // Shared with the request's thread rather than copied: a clip is up to a megabyte.
    std::shared_ptr<const std::vector<std::uint8_t>> wav;
    bool conversation = false;
    std::uint64_t generation = 0;
    // Begun at the hand-over, before the worker's thread starts, and
    // collected where the steps need it: the thread's start and the task's
    // preparations (the apartment, the indicators, the watchdog's thread, the
    // session check) run meanwhile instead of before it. One not needed is
    // dropped.
    PendingShot shot;
};

class Worker {
public:
    explicit Worker(VoiceTask task) : task_(std::move(task)) { flags_->generation = task_.generation; }

    void run(std::stop_token stop) {
        // A stop of the task's thread (the program quits) is an abort of its
        // task: everything the task waits on wakes as it does for Escape.
        std::stop_callback onStop(stop, [generation = task_.generation] { abortTaskOf(generation); });
        TaskApartment apartment;
        // The settings of this turn, read once: the voice, the account, the
        // pointers' clearing, the guardrails and whether history is kept.
        settings_ = loadAssistantSettings();
        // A clip heard as the user switched Screen and microphone off, or
        // paused the assistant, is never sent.
        if (const std::string_view refused = listeningRefusal(settings_); !refused.empty())
            return end("done", std::string(refused));
        setSmartState("thinking", "");
        // The reply's first cue then starts without opening a device.
        if (settings_.sound_cues) {
            holdCueOutput();
            holdsCues_ = true;
        }
        auto flags = flags_;
        const auto limit = taskWatchdogLimit();
        if (!startVoiceThread("voice task watchdog",
                              [flags, limit](std::stop_token own) { taskWatchdog(own, flags, limit); })) {
            end("done", "no_thread");
            return;
        }
        steps();
    }

    // Whatever happened, the task ends: the watchdog is told first, then busy
    // clears, so a watchdog that wakes late never meets the next task.
    void endOnce() {
        {
            std::lock_guard<std::mutex> hold(flags_->lock);
            flags_->finished = true;
        }
        flags_->changed.notify_all();
        if (holdsCues_) releaseCueOutput();
        smartModeInstance().busy = false;
    }

    bool ended() const { return ended_; }

    void end(std::string_view state, const std::string& detail) {
        if (ended_) return;
        ended_ = true;
        setSmartState(state, detail);
        endOnce();
    }

private:
    bool aborted() const { return taskGeneration() != task_.generation; }
    bool bothConversation() const { return task_.conversation && smartModeInstance().conversation.load(); }

    // The end of a task, listening again when the conversation goes on.
    void endWith(std::string_view state, const std::string& detail) {
        if (bothConversation()) end("listening", "");
        else end(state, detail);
    }

    void endAborted() {
        // The watchdog's stop still tells the user why.
        if (flags_->timedOut) say(kTimeoutLine);
        endWith("aborted", "");
    }

    AgentPlan askAgent(const ServiceSnapshot& service, std::shared_ptr<const std::vector<std::uint8_t>> image, int w,
                       int h) {
        auto reply = std::make_shared<AgentPlan>();
        nlohmann::json tools = ToolRegistry::listJson();
        auto wav = task_.wav;
        bool answered = runUnlessAborted(task_.generation, [reply, service, wav, image, w, h, tools] {
            *reply = assistantAgentStart(*service.client, service.token, service.conversationId, *wav, *image, w,
                                         h, tools, "");
        });
        if (!answered) {
            AgentPlan none;
            none.error = aborted() ? "aborted" : "no_thread";
            return none;
        }
        return std::move(*reply);
    }

    bool sessionCheck(bool force) {
        if (!force) {
            // A fresh token needs no request: the check stays on this thread
            // rather than paying for another one before the screenshot.
            VoiceSessionContext& ctx = voiceSessionInstance();
            auto hold = ctx.state.lock();
            if (hold->client && !hold->token.empty() && voiceNow() - hold->sessionStartedAt < kSessionTokenLife) return true;
        }
        auto ok = std::make_shared<bool>(false);
        if (!runUnlessAborted(task_.generation, [ok, force, account = settings_.auth_token] {
                *ok = ensureServiceSession(force, account);
            }))
            return false;
        return *ok;
    }

    void steps() {
        VoiceSessionContext& ctx = voiceSessionInstance();
        if (!sessionCheck(false)) {
            if (aborted()) return endAborted();
            say(kOfflineLine);
            return endWith("done", "offline");
        }
        if (aborted()) return endAborted();

        PcmBytes ack;
        {
            auto hold = ctx.state.lock();
            if (!hold->ackClips.empty()) {
                std::uint32_t n = ackCounter().fetch_add(1);
                ack = hold->ackClips[n % hold->ackClips.size()];
            }
        }
        if (!ack.empty()) {
            startOwnedThread(ThreadLane::Sound, "acknowledgement", [ack = std::move(ack)](std::stop_token own) {
                std::stop_callback cut(own, [] { ackStop() = 1; });
                playPcm16k(ackStop(), ack);
            });
        }

        int width = 0, height = 0;
        auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(finishScreenshot(task_.shot, width, height));
        {
            auto hold = ctx.state.lock();
            if (hold->conversationId.empty()) hold->conversationId = newConversationId();
        }

        AgentPlan reply = askAgent(serviceSnapshot(), jpeg, width, height);
        if (aborted()) return endAborted();
        if (!reply.ok && reply.error == "unauthorized") {
            if (sessionCheck(true)) reply = askAgent(serviceSnapshot(), jpeg, width, height);
            if (aborted()) return endAborted();
        }
        if (!reply.ok) {
            say(reply.say.empty() ? std::string(kErrorLine) : reply.say);
            return endWith("done", reply.error);
        }
        if (task_.conversation && isGoodbyePhrase(reply.transcript)) {
            say(reply.say.empty() ? std::string(kGoodbyeLine) : reply.say);
            smartModeInstance().conversation = false;
            return end("done", "");
        }
        if (!showReplyPointers(reply, settings_.overlay_auto_clear_ms)) say(std::string(kTooManyPointersSay));
        if (aborted()) return endAborted();

        journalBeginTask(reply.say);
        AgentRunContext run;
        run.guardrails = guardrailsFrom(settings_);
        const std::uint64_t generation = task_.generation;
        run.say = [generation, voice = settings_.voice](const std::string& line) {
            if (taskGeneration() == generation) sayText(line, voice);
        };
        run.ask = [voice = settings_.voice](const std::string& prompt, std::int32_t timeoutMs) {
            return askConfirmByVoice(prompt, timeoutMs, voice);
        };
        run.progress = [](std::int32_t step, std::int32_t count, const std::string& label) {
            showStepProgress(step, count, label);
        };
        run.captureScreen = [](int& w, int& h) { return captureContextScreenshot(w, h); };
        run.replan = [generation](const nlohmann::json& observations, const std::vector<std::uint8_t>& image, int w,
                                  int h) {
            ServiceSnapshot service = serviceSnapshot();
            auto next = std::make_shared<AgentPlan>();
            auto shot = std::make_shared<const std::vector<std::uint8_t>>(image);
            bool answered = runUnlessAborted(generation, [next, service, observations, shot, w, h] {
                *next = assistantAgentContinue(*service.client, service.token, service.conversationId, observations,
                                               *shot, w, h);
            });
            if (answered) return std::move(*next);
            AgentPlan none;
            none.error = "aborted";
            return none;
        };
        run.onToolResult = [](const Action& step, const ToolResult& result) {
            journalRecord(step, result.ok, result.detail);
        };
        {
            // An abort raises the generation under this lock: it either finds
            // the run here or the run finds the raised generation.
            auto hold = ctx.state.lock();
            hold->currentRun = &run;
            if (aborted()) run.stop = true;
        }
        AgentRunOutcome outcome = runAgentPlan(run, reply, 8);
        {
            auto hold = ctx.state.lock();
            hold->currentRun = nullptr;
        }
        journalEndTask(outcome.completed);
        if (flags_->timedOut) say(kTimeoutLine);

        std::vector<std::string> fixed;
        for (const std::string& line : outcome.said) {
            if (fixed.size() == 5) break;
            if (!line.empty()) fixed.push_back(line);
        }
        if (!outcome.said.empty()) {
            std::string title = reply.title;
            if (title.empty()) title = outcome.stopped ? "Task stopped" : "Task completed";
            else if (outcome.stopped) title += " (stopped)";
            appendAssistantHistory(settings_.keep_history, nowUnixSeconds(), 0, title, fixed);
        }
        endWith(outcome.stopped ? "aborted" : "done", outcome.detail);
    }

    void say(const std::string& line) { sayText(line, settings_.voice); }

    VoiceTask task_;
    AssistantSettings settings_;
    std::shared_ptr<TaskFlags> flags_ = std::make_shared<TaskFlags>();
    bool ended_ = false;
    bool holdsCues_ = false;
};

void runVoiceTaskWorker(std::stop_token stop, VoiceTask task) {
    Worker worker(std::move(task));
    try {
        worker.run(stop);
    } catch (...) {
        logCaught("voice task", caughtExceptionText());
    }
    // A path that threw still ends the task.
    if (!worker.ended()) worker.end("done", "internal");
}

}  // namespace

void abortTask() { abortTaskOf(0); }

void abortTaskOf(std::uint64_t generation) {
    VoiceSessionContext& ctx = voiceSessionInstance();
    {
        auto hold = ctx.state.lock();
        if (generation != 0 && taskGeneration() != generation) return;
        if (hold->currentRun) hold->currentRun->stop = true;
        raiseTaskGeneration();
    }
    ctx.playbackStop = 1;
    if (SapiVoice* voice = madeSessionVoice()) voice->cancel = 1;
    ackStop() = 1;
    setSmartState("aborted", "");
    indicatorSeam().get().pointersHide();
}

void beginTaskScreenshot() {
    PendingShot shot = startScreenshot();
    earlyShot().with([&](std::optional<PendingShot>& s) { s = std::move(shot); });
}

void prepareScreenshots() {
    ScreenThread& t = screenThread();
    std::lock_guard<std::mutex> hold(t.lock);
    ensureScreenThreadLocked(t);
}

std::vector<std::uint8_t> captureContextScreenshot(int& width, int& height) {
    PendingShot pending = startScreenshot();
    return finishScreenshot(pending, width, height);
}

void showStepProgress(std::int32_t step, std::int32_t count, const std::string& label) {
    setSmartState("step", std::to_string(step) + "/" + std::to_string(count) + " " + label);
}

bool showReplyPointers(const AgentPlan& reply, std::uint32_t autoClearMs) {
    // Each pointer is a window of its own on top of everything: past the
    // bound none is drawn.
    if (reply.pointers.size() > kMaxPointersPerReply) return false;
    if (reply.pointers.empty()) return true;
    CaptureResult geometry;
    {
        VoiceSessionContext& ctx = voiceSessionInstance();
        auto hold = ctx.state.lock();
        if (!hold->captureValid) return true;
        geometry = hold->capture;
    }
    postPointers(geometry.region, parseOverlayAnnotations(geometry, reply.pointers), autoClearMs);
    return true;
}

}  // namespace tamsel

namespace tamsel {

void startVoiceTask(std::vector<std::uint8_t> wav, bool conversation) {
    SmartMode& mode = smartModeInstance();
    // Only push-to-talk begins a screenshot early, just before its clip comes
    // here; one left by a recording that was dropped is never used.
    std::optional<PendingShot> early = takeEarlyShot();
    if (wav.size() < kMinVoiceClipBytes) {
        if (!conversation) setSmartState("idle", "");
        return;
    }
    if (mode.busy.exchange(true)) return;
    VoiceTask task{std::make_shared<const std::vector<std::uint8_t>>(std::move(wav)), conversation,
                   beginTaskGeneration(), early && !conversation ? std::move(*early) : startScreenshot()};
    if (!startVoiceThread("voice task", [task = std::move(task)](std::stop_token stop) mutable {
            runVoiceTaskWorker(stop, std::move(task));
        })) {
        setSmartState("done", "no_thread");
        mode.busy = false;
    }
}

}  // namespace tamsel
