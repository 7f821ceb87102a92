#pragma once
// Fakes of everything a voice task touches: the service (scripted replies per
// path, a request log, replies held until released), the player, the local
// voice and chimes, the clock, the indicators, the screen, the microphone and
// the pointer overlay. A VoiceWorld installs them all for one test and puts
// every seam back at its end, after the calls still running in them are out.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/journal.h"
#include "assistant/audio_out.h"
#include "assistant/client.h"
#include "assistant/mic_capture.h"
#include "assistant/smart_mode.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_session.h"
#include "assistant/voice_task.h"
#include "base/owned_threads.h"
#include "base/settings.h"
#include "base/text.h"
#include "support/in_flight.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/stand_in_secrets.h"

namespace tamsel::test {

// What the user would see and hear, in order: "state done offline", "glow 1",
// "buddy 3", "hud 2 Working on it", "hud hide", "pointers hide",
// "pointers 2 items", "chime 2", "chime 3", "play <bytes>", "voice <text>",
// "sleep <ms>".
class VoiceLog {
public:
    void add(std::string event) {
        {
            std::lock_guard<std::mutex> l(lock_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> l(lock_);
        return events_;
    }
    std::vector<std::string> starting(const std::string& prefix) {
        std::vector<std::string> out;
        for (std::string& e : events()) {
            if (e.rfind(prefix, 0) == 0) out.push_back(std::move(e));
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> l(lock_);
        events_.clear();
    }
    // Waits until some event starts with prefix (a hang, not a timing, ends it).
    bool waitFor(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, limit, [&] {
            for (const std::string& e : events_) {
                if (e.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// One reply of the fake service: a body, nothing at all (not received), or
// held until the test releases it.
struct FakeReply {
    std::string body;
    bool received = true;
    bool hold = false;
    std::function<void()> before;  // runs as the request arrives
};
inline FakeReply replyText(std::string body) {
    FakeReply r;
    r.body = std::move(body);
    return r;
}
inline FakeReply replyJson(const nlohmann::json& body) { return replyText(dumpCompact(body)); }
// Answers only once the test releases the held replies.
inline FakeReply heldReply(const nlohmann::json& body) {
    FakeReply r = replyJson(body);
    r.hold = true;
    return r;
}

struct FakeRequest {
    std::string path;
    nlohmann::json body;
    std::string token;
    std::chrono::steady_clock::time_point at;
};

// The service as the transport sees it. Paths are the endpoint's ("/v1/agent");
// a path with no scripted reply left answers its default, else nothing.
class ScriptedService {
public:
    ScriptedService() {
        transportSeam().install([this, door = calls_.door()](AssistantClient&, const std::string& path,
                                                             const std::string& body, const std::string&,
                                                             const std::string& token) {
            InFlight::Hold inFlight = door.enter();
            if (!inFlight) return HttpPostResult{};
            return answer(path, body, token);
        });
    }
    ~ScriptedService() {
        transportSeam().reset();
        releaseHeld();
        calls_.closeAndWait();
    }
    void script(const std::string& path, std::vector<FakeReply> replies) {
        std::lock_guard<std::mutex> l(lock_);
        for (FakeReply& r : replies) scripted_[path].push_back(std::move(r));
    }
    void byDefault(const std::string& path, FakeReply reply) {
        std::lock_guard<std::mutex> l(lock_);
        defaults_[path] = std::move(reply);
    }
    std::vector<FakeRequest> requests(const std::string& path = "") {
        std::lock_guard<std::mutex> l(lock_);
        std::vector<FakeRequest> out;
        for (const FakeRequest& r : log_) {
            if (path.empty() || r.path == path) out.push_back(r);
        }
        return out;
    }
    // Waits until a held reply has a request waiting on it.
    bool waitHeld(int count = 1) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, std::chrono::seconds(60), [&] { return held_ >= count; });
    }
    void releaseHeld() {
        {
            std::lock_guard<std::mutex> l(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    HttpPostResult answer(const std::string& path, const std::string& body, const std::string& token) {
        FakeReply reply;
        bool found = false;
        {
            std::lock_guard<std::mutex> l(lock_);
            log_.push_back({path, nlohmann::json::parse(body, nullptr, false), token, std::chrono::steady_clock::now()});
            auto s = scripted_.find(path);
            if (s != scripted_.end() && !s->second.empty()) {
                reply = std::move(s->second.front());
                s->second.pop_front();
                found = true;
            } else if (auto d = defaults_.find(path); d != defaults_.end()) {
                reply = d->second;
                found = true;
            }
        }
        changed_.notify_all();
        if (!found) return {};
        if (reply.before) reply.before();
        if (reply.hold) {
            std::unique_lock<std::mutex> l(lock_);
            ++held_;
            changed_.notify_all();
            changed_.wait(l, [&] { return released_; });
        }
        HttpPostResult r;
        r.body = reply.body;
        r.received = reply.received;
        r.attempts = 1;
        return r;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, std::deque<FakeReply>> scripted_;
    std::map<std::string, FakeReply> defaults_;
    std::vector<FakeRequest> log_;
    int held_ = 0;
    bool released_ = false;
    InFlight calls_;
};

// A thread owner of the test's own, under which every owned thread starts
// while it lives; then the process's owner is put back.
class ScopedThreadOwner {
public:
    ScopedThreadOwner() { installThreadOwner(&owner); }
    ~ScopedThreadOwner() {
        auto left = owner.stop(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        EXPECT_TRUE(left.empty()) << "a thread of the test's owner kept running";
        installThreadOwner(nullptr);
    }
    ScopedThreadOwner(const ScopedThreadOwner&) = delete;
    ScopedThreadOwner& operator=(const ScopedThreadOwner&) = delete;
    ThreadOwner owner;
};

// A clock that moves only when slept on or advanced.
class FakeVoiceClock {
public:
    explicit FakeVoiceClock(VoiceLog* log = nullptr) : log_(log) {
        voiceClockSeam().install({[this] { return std::chrono::steady_clock::time_point(offset()); },
                                  [this](std::chrono::milliseconds span) {
                                      advance(span);
                                      if (log_ && logSleeps) log_->add("sleep " + std::to_string(span.count()));
                                  }});
    }
    ~FakeVoiceClock() { voiceClockSeam().reset(); }
    void advance(std::chrono::milliseconds span) { ms_ += span.count(); }
    std::chrono::milliseconds offset() const { return std::chrono::milliseconds(ms_.load()); }
    std::atomic<bool> logSleeps{false};

private:
    VoiceLog* log_;
    // Starts well past the epoch so that "never" (a zero time) is long ago.
    std::atomic<std::int64_t> ms_{1'000'000'000};
};

inline std::string describeSound(const PcmBytes& pcm) {
    for (std::uint32_t kind = 0; kind < 4; ++kind) {
        if (pcm == chimeSound(kind)) return "chime " + std::to_string(kind);
    }
    return "play " + std::to_string(pcm.size());
}

// Puts the process-wide voice records back as a fresh process has them.
inline void resetVoiceSession() {
    VoiceSessionContext& ctx = voiceSessionInstance();
    {
        auto l = ctx.state.lock();
        l->client = nullptr;
        l->token.clear();
        l->sessionStartedAt = {};
        l->conversationId.clear();
        l->ackClips.clear();
        l->capture = {};
        l->captureValid = false;
    }
    ackCounter() = 0;
    SmartMode& mode = smartModeInstance();
    mode.conversation = false;
    mode.busy = false;
    publishAssistantSession(nullptr, "");
}

// A capture of a 1920 x 1080 monitor at (0, 0), encoded at 1536 x 864.
inline CaptureResult fakeCapture(std::size_t jpegBytes = 4) {
    CaptureResult r;
    r.jpeg.assign(jpegBytes, 0x5A);
    r.jpeg[0] = 0xFF;
    r.region = {0, 0, 1920, 1080};
    r.monitorRect = r.region;
    r.srcW = 1920;
    r.srcH = 1080;
    r.outW = 1536;
    r.outH = 864;
    return r;
}

// Everything at once. The service answers a session start with "sess-1" and
// an agent request with a reply that says "on it" and is done; the account
// token is "acct-1"; the screen gives fakeCapture(); there is no microphone
// and no local voice unless a test sets one.
class VoiceWorld {
public:
    VoiceWorld() {
        resetVoiceSession();
        resetChangeJournal();
        EXPECT_EQ(settingSet("auth_token", "acct-1"), 0);
        // The user has switched on Screen and microphone.
        EXPECT_EQ(settingSet("screen_mic_consent", "1"), 0);
        service.byDefault("/v1/session/start", replyJson({{"token", "sess-1"}}));
        service.byDefault("/v1/agent", replyJson({{"say", "on it"}, {"done", true}}));
        // Each fake enters through the world's door first: a thread that kept
        // a copy of one (the screenshot thread keeps the capture's) past the
        // world's end finds it shut.
        pcmPlayerSeam().install([this, door = calls_.door()](std::atomic<std::uint8_t>& stop, const PcmBytes& pcm) {
            InFlight::Hold h = door.enter();
            if (!h) return false;
            stop = 0;  // as the player does: a stop set before the line is forgotten
            log.add(describeSound(pcm));
            if (holdPlayback && describeSound(pcm).rfind("play", 0) == 0) {
                // Plays until stopped, as a long line would.
                while (stop.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                log.add("stopped " + std::to_string(pcm.size()));
                return false;
            }
            return true;
        });
        chimeSeam().install([door = calls_.door()](std::function<void(std::stop_token)> work) {
            InFlight::Hold h = door.enter();
            if (!h) return false;
            work({});
            return true;
        });
        voiceSpeakerSeam().install([this, door = calls_.door()](std::atomic<std::uint8_t>&, const std::string& text) {
            InFlight::Hold h = door.enter();
            if (!h || !hasVoice) return false;
            log.add("voice " + text);
            return true;
        });
        // Every indicator says what it shows in the log, through the door.
        auto note = [this, door = calls_.door()](const std::string& event) {
            InFlight::Hold h = door.enter();
            if (h) log.add(event);
        };
        IndicatorPort ind;
        ind.state = [note](std::string_view state, const std::string& detail) {
            std::string e = "state " + std::string(state);
            if (!detail.empty()) e += " " + detail;
            note(e);
        };
        ind.glow = [note](int mode) { note("glow " + std::to_string(mode)); };
        ind.buddy = [note](int state) { note("buddy " + std::to_string(state)); };
        ind.hudShow = [note](int state, const std::string& text) {
            note("hud " + std::to_string(state) + " " + text);
        };
        ind.hudHide = [note] { note("hud hide"); };
        ind.pointersHide = [note] { note("pointers hide"); };
        indicatorSeam().install(ind);
        pointerSeam().install([this, door = calls_.door()](const ScreenRect& region, std::vector<OverlayItem> items,
                                                           std::uint32_t) {
            InFlight::Hold h = door.enter();
            if (!h) return;
            std::lock_guard<std::mutex> l(lock_);
            posted.push_back({region, std::move(items)});
            log.add("pointers " + std::to_string(posted.back().items.size()) + " items");
        });
        captureSeam().install({[] { return true; },
                               [this, door = calls_.door()](ScreenPoint, CaptureResult& out) {
                                   InFlight::Hold h = door.enter();
                                   if (!h) return false;
                                   std::lock_guard<std::mutex> l(lock_);
                                   if (!screen) return false;
                                   out = *screen;
                                   return true;
                               }});
        micSeam().install([]() -> std::optional<MicSource> { return std::nullopt; });
    }
    ~VoiceWorld() {
        // No task may still run on the fakes: wait for the last one's end.
        EXPECT_TRUE(pollUntil([] { return !smartModeInstance().busy.load(); }));
        service.releaseHeld();
        pcmPlayerSeam().reset();
        chimeSeam().reset();
        voiceSpeakerSeam().reset();
        indicatorSeam().reset();
        pointerSeam().reset();
        captureSeam().reset();
        micSeam().reset();
        taskWatchdogSeam().reset();
        holdPlayback = false;
        calls_.closeAndWait();
        resetVoiceSession();
        resetChangeJournal();
    }
    VoiceWorld(const VoiceWorld&) = delete;
    VoiceWorld& operator=(const VoiceWorld&) = delete;

    void setScreen(std::optional<CaptureResult> shot) {
        std::lock_guard<std::mutex> l(lock_);
        screen = std::move(shot);
    }

    // Hands a clip to a task and waits for the task's end.
    void runTask(bool conversation = false, std::size_t bytes = 16000) {
        smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(bytes, 0), conversation);
        waitIdle();
    }
    static bool waitIdle() { return pollUntil([] { return !smartModeInstance().busy.load(); }); }

    struct Posted {
        ScreenRect region;
        std::vector<OverlayItem> items;
    };

    ScopedAppData data;
    test::StandInSecrets secrets;
    VoiceLog log;
    ScriptedService service;
    std::atomic<bool> hasVoice{false};
    std::atomic<bool> holdPlayback{false};
    std::vector<Posted> posted;  // under lock_ while tasks run

private:
    std::mutex lock_;
    std::optional<CaptureResult> screen = fakeCapture();
    InFlight calls_;
};

}  // namespace tamsel::test
