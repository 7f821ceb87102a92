#include "assistant/voice_task.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/executor.h"
#include "agent/journal.h"
#include "agent/tools.h"
#include "assistant/endpoints.h"
#include "assistant/goodbye.h"
#include "assistant/history.h"
#include "assistant/smart_mode.h"
#include "assistant/speech.h"
#include "assistant/task_apartment.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_session.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/random.h"
#include "base/settings.h"
#include "overlay/annotations.h"

namespace tamsel {

// Aborts only while the task of that generation is the current one (0: any).
void abortTaskOf(std::uint64_t generation);

namespace {

// The task number and the wake-up of everyone waiting on a call in flight.
// Never destroyed: abandoned calls finish on their own threads after exit.
struct TaskControl {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<std::uint64_t> generation{1};
};

TaskControl& taskControl() {
    static TaskControl* control = new TaskControl;
    return *control;
}

void raiseGeneration() {
    TaskControl& c = taskControl();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        c.generation.fetch_add(1);
    }
    c.changed.notify_all();
}

// Shared by a task's worker and its watchdog; the last of the two frees it.
struct TaskFlags {
    std::uint64_t generation = 0;
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::atomic<bool> timedOut{false};
};

void taskWatchdog(std::shared_ptr<TaskFlags> flags, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(flags->lock);
    if (flags->changed.wait_for(hold, limit, [&] { return flags->finished; })) return;
    flags->timedOut = true;
    hold.unlock();
    // Only its own task: one that ended, or was already stopped, is left alone.
    abortTaskOf(flags->generation);
}

// Screenshots are taken on one long-lived thread rather than on each task's
// fresh worker. Under Wine a thread's first call that reaches the display
// (the pointer's position) opens a display connection of its own, about 30 ms
// before every request, and the capture keeps its frame buffers per thread.
// Never destroyed, and its thread is detached: it waits for work until exit.
struct ScreenJob {
    std::function<void()> work;
    bool done = false;
};

struct ScreenThread {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<ScreenJob>> jobs;
    bool started = false;
};

ScreenThread& screenThread() {
    static ScreenThread* thread = new ScreenThread;
    return *thread;
}

void screenThreadMain(ScreenThread& t) {
    // The capture encodes through COM, as the task's own thread would.
    TaskApartment apartment;
    // Opens this thread's way to the display before a task needs it.
    pointerPosition();
    std::unique_lock<std::mutex> hold(t.lock);
    for (;;) {
        t.changed.wait(hold, [&] { return !t.jobs.empty(); });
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

// Starts the thread once; false when it could not start.
bool ensureScreenThread() {
    ScreenThread& t = screenThread();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.started) return true;
    try {
        std::thread(screenThreadMain, std::ref(t)).detach();
        t.started = true;
    } catch (...) {
        logCaught("screenshot thread", "no thread; screenshots are taken on the task's own");
    }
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

PendingShot startScreenshot() {
    PendingShot pending;
    if (!ensureScreenThread()) return pending;
    pending.job = std::make_shared<ScreenJob>();
    pending.job->work = [result = pending.result] { result->taken = captureScreenAt(pointerPosition(), result->shot); };
    ScreenThread& t = screenThread();
    std::lock_guard<std::mutex> hold(t.lock);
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
        r.taken = captureScreenAt(pointerPosition(), r.shot);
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
    std::lock_guard<std::mutex> hold(ctx.lock);
    ctx.capture.region = shot.region;
    ctx.capture.srcW = shot.srcW;
    ctx.capture.srcH = shot.srcH;
    ctx.capture.outW = shot.outW;
    ctx.capture.outH = shot.outH;
    ctx.capture.monitorRect = shot.monitorRect;
    ctx.captureValid = shot.region.width() > 0 && shot.region.height() > 0 && shot.srcW > 0 && shot.srcH > 0 &&
                       shot.outW >= 1 && shot.outH >= 1;
    return std::move(shot.jpeg);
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
    SmartMode* owner = nullptr;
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

    void run() {
        TaskApartment apartment;
        setSmartState("thinking", "");
        auto flags = flags_;
        const auto limit = taskWatchdogLimit();
        if (!startVoiceThread([flags, limit] { taskWatchdog(flags, limit); })) {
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
        task_.owner->busy = false;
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
    bool bothConversation() const { return task_.conversation && task_.owner->conversation.load(); }

    // The end of a task, listening again when the conversation goes on.
    void endWith(std::string_view state, const std::string& detail) {
        if (bothConversation()) end("listening", "");
        else end(state, detail);
    }

    void endAborted() {
        // The watchdog's stop still tells the user why.
        if (flags_->timedOut) sayText(kTimeoutLine);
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
            std::lock_guard<std::mutex> hold(ctx.lock);
            if (ctx.client && !ctx.token.empty() && voiceNow() - ctx.sessionStartedAt < kSessionTokenLife) return true;
        }
        auto ok = std::make_shared<bool>(false);
        if (!runUnlessAborted(task_.generation, [ok, force] { *ok = ensureServiceSession(force); })) return false;
        return *ok;
    }

    void steps() {
        VoiceSessionContext& ctx = voiceSessionInstance();
        if (!sessionCheck(false)) {
            if (aborted()) return endAborted();
            sayText(kOfflineLine);
            return endWith("done", "offline");
        }
        if (aborted()) return endAborted();

        PcmBytes ack;
        {
            std::lock_guard<std::mutex> hold(ctx.lock);
            if (!ctx.ackClips.empty()) {
                std::uint32_t n = ackCounter().fetch_add(1);
                ack = ctx.ackClips[n % ctx.ackClips.size()];
            }
        }
        if (!ack.empty()) startVoiceThread([ack = std::move(ack)] { playPcm16k(ackStop(), ack); });

        int width = 0, height = 0;
        auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(finishScreenshot(task_.shot, width, height));
        {
            std::lock_guard<std::mutex> hold(ctx.lock);
            if (ctx.conversationId.empty()) ctx.conversationId = newConversationId();
        }

        AgentPlan reply = askAgent(serviceSnapshot(), jpeg, width, height);
        if (aborted()) return endAborted();
        if (!reply.ok && reply.error == "unauthorized") {
            if (sessionCheck(true)) reply = askAgent(serviceSnapshot(), jpeg, width, height);
            if (aborted()) return endAborted();
        }
        if (!reply.ok) {
            sayText(reply.say.empty() ? std::string(kErrorLine) : reply.say);
            return endWith("done", reply.error);
        }
        if (task_.conversation && isGoodbyePhrase(reply.transcript)) {
            sayText(reply.say.empty() ? std::string(kGoodbyeLine) : reply.say);
            task_.owner->conversation = false;
            return end("done", "");
        }
        showReplyPointers(reply);
        if (aborted()) return endAborted();

        journalBeginTask(reply.say);
        AgentRunContext run;
        run.guardrails = loadExecutionPolicy();
        const std::uint64_t generation = task_.generation;
        run.say = [generation](const std::string& line) {
            if (taskGeneration() == generation) sayText(line);
        };
        run.ask = [](const std::string& prompt, std::int32_t timeoutMs) { return askConfirmByVoice(prompt, timeoutMs); };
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
            std::lock_guard<std::mutex> hold(ctx.lock);
            ctx.currentRun = &run;
            if (aborted()) run.stop = true;
        }
        AgentRunOutcome outcome = runAgentPlan(run, reply, 8);
        {
            std::lock_guard<std::mutex> hold(ctx.lock);
            ctx.currentRun = nullptr;
        }
        journalEndTask(outcome.completed);
        if (flags_->timedOut) sayText(kTimeoutLine);

        std::vector<std::string> fixed;
        for (const std::string& line : outcome.said) {
            if (fixed.size() == 5) break;
            if (!line.empty()) fixed.push_back(line);
        }
        if (!outcome.said.empty()) {
            std::string title = reply.title;
            if (title.empty()) title = outcome.stopped ? "Task stopped" : "Task completed";
            else if (outcome.stopped) title += " (stopped)";
            appendAssistantHistory(nowUnixSeconds(), 0, title, fixed);
        }
        endWith(outcome.stopped ? "aborted" : "done", outcome.detail);
    }

    VoiceTask task_;
    std::shared_ptr<TaskFlags> flags_ = std::make_shared<TaskFlags>();
    bool ended_ = false;
};

void runVoiceTaskWorker(VoiceTask task) {
    Worker worker(std::move(task));
    try {
        worker.run();
    } catch (...) {
        logCaught("voice task", caughtExceptionText());
    }
    // A path that threw still ends the task.
    if (!worker.ended()) worker.end("done", "internal");
}

}  // namespace

std::uint64_t taskGeneration() { return taskControl().generation.load(); }

std::uint64_t beginTaskGeneration() {
    TaskControl& c = taskControl();
    VoiceSessionContext& ctx = voiceSessionInstance();
    std::uint64_t g;
    {
        std::lock_guard<std::mutex> hold(ctx.lock);
        std::lock_guard<std::mutex> hold2(c.lock);
        g = c.generation.fetch_add(1) + 1;
    }
    c.changed.notify_all();
    return g;
}

bool runUnlessAborted(std::uint64_t generation, std::function<void()> call) {
    struct Slot {
        bool done = false;
    };
    auto slot = std::make_shared<Slot>();
    TaskControl& c = taskControl();
    bool started = startVoiceThread([slot, call = std::move(call)] {
        try {
            call();
        } catch (...) {
            logCaught("voice call", caughtExceptionText());
        }
        TaskControl& control = taskControl();
        {
            std::lock_guard<std::mutex> hold(control.lock);
            slot->done = true;
        }
        control.changed.notify_all();
    });
    if (!started) return false;
    std::unique_lock<std::mutex> hold(c.lock);
    c.changed.wait(hold, [&] { return slot->done || c.generation.load() != generation; });
    return slot->done;
}

void abortTask() { abortTaskOf(0); }

void abortTaskOf(std::uint64_t generation) {
    VoiceSessionContext& ctx = voiceSessionInstance();
    {
        std::lock_guard<std::mutex> hold(ctx.lock);
        if (generation != 0 && taskGeneration() != generation) return;
        if (ctx.currentRun) ctx.currentRun->stop = true;
        raiseGeneration();
    }
    ctx.playbackStop = 1;
    if (SapiVoice* voice = madeSessionVoice()) voice->cancel = 1;
    ackStop() = 1;
    setSmartState("aborted", "");
    smartIndicators().pointersHide();
}

void prepareScreenshots() { ensureScreenThread(); }

std::vector<std::uint8_t> captureContextScreenshot(int& width, int& height) {
    PendingShot pending = startScreenshot();
    return finishScreenshot(pending, width, height);
}

void showStepProgress(std::int32_t step, std::int32_t count, const std::string& label) {
    setSmartState("step", std::to_string(step) + "/" + std::to_string(count) + " " + label);
}

void showReplyPointers(const AgentPlan& reply) {
    if (reply.pointers.empty()) return;
    CaptureResult geometry;
    {
        VoiceSessionContext& ctx = voiceSessionInstance();
        std::lock_guard<std::mutex> hold(ctx.lock);
        if (!ctx.captureValid) return;
        geometry = ctx.capture;
    }
    const std::uint32_t autoClearMs = loadAssistantSettings().overlay_auto_clear_ms;
    postPointers(geometry.region, parseOverlayAnnotations(geometry, reply.pointers), autoClearMs);
}

}  // namespace tamsel

namespace tamsel {

void SmartMode::runVoiceTask(std::vector<std::uint8_t> wav, bool conversation) {
    if (wav.size() < kMinVoiceClipBytes) {
        if (!conversation) setSmartState("idle", "");
        return;
    }
    if (busy.exchange(true)) return;
    VoiceTask task{this, std::make_shared<const std::vector<std::uint8_t>>(std::move(wav)), conversation,
                   beginTaskGeneration(), startScreenshot()};
    if (!startVoiceThread([task = std::move(task)]() mutable { runVoiceTaskWorker(std::move(task)); })) {
        setSmartState("done", "no_thread");
        busy = false;
    }
}

}  // namespace tamsel
