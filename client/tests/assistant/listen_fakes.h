#pragma once
// Fakes for the listening tests: a microphone that plays a script of chunks,
// the voice task's side recorded, and synthetic speech.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "assistant/listening.h"
#include "assistant/mic_capture.h"
#include "assistant/speech_segmenter.h"
#include "base/settings.h"

namespace tamsel::test {

// Frames whose mean absolute sample is `amplitude`.
inline std::vector<std::uint8_t> pcmFrames(int count, std::int16_t amplitude) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * kSpeechFrameBytes);
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        std::int16_t v = (i % 2) ? amplitude : static_cast<std::int16_t>(-amplitude);
        auto u = static_cast<std::uint16_t>(v);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xff);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return out;
}

inline std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An utterance the detector sends: quiet, 400 ms of speech, 800 ms of quiet.
inline std::vector<std::uint8_t> spokenUtterance(std::int16_t loud = 3000) {
    return joined({pcmFrames(20, 100), pcmFrames(20, loud), pcmFrames(40, 100)});
}

// Each read hands over the next scripted chunk (nothing once they run out).
struct FakeMic {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::vector<std::uint8_t>> chunks;
    std::size_t reads = 0;
    int opens = 0;
    bool openFails = false;
    bool lose = false;  // the device goes away at the next read

    void feed(std::vector<std::uint8_t> bytes, std::size_t chunk = 6400) {
        std::lock_guard<std::mutex> g(m);
        for (std::size_t at = 0; at < bytes.size(); at += chunk)
            chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + chunk)));
    }
    // Waits until every chunk fed so far is in the capture's buffer: its
    // thread appends a chunk before it reads again.
    void waitDelivered() {
        std::unique_lock<std::mutex> g(m);
        std::size_t after = 0;
        cv.wait(g, [&] {
            if (!chunks.empty()) {
                after = reads;
                return false;
            }
            return reads >= after + 2;
        });
    }
    void waitOpened(int n) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return opens >= n; });
    }
};

class ScopedFakeMic {
public:
    explicit ScopedFakeMic(FakeMic& mic) {
        micSeam().install([&mic]() -> std::optional<MicSource> {
            std::lock_guard<std::mutex> g(mic.m);
            ++mic.opens;
            mic.cv.notify_all();
            if (mic.openFails) return std::nullopt;
            MicSource s;
            s.read = [&mic](std::vector<std::uint8_t>& out) {
                std::lock_guard<std::mutex> g(mic.m);
                ++mic.reads;
                mic.cv.notify_all();
                if (mic.lose) return false;
                if (!mic.chunks.empty()) {
                    out.insert(out.end(), mic.chunks.front().begin(), mic.chunks.front().end());
                    mic.chunks.pop_front();
                }
                return true;
            };
            s.close = [] {};
            return s;
        });
    }
    ~ScopedFakeMic() { micSeam().reset(); }
};

// The voice task's side: what listening handed over, in order.
struct VoiceRecord {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;  // "state:listening:", "abort", "task:conv:<bytes>", "say:<text>"
    std::vector<std::vector<std::uint8_t>> clips;
    MicCapture mic;

    void note(std::string e) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    bool has(const std::string& e) {
        for (const auto& x : events)
            if (x == e) return true;
        return false;
    }
    void waitFor(const std::string& e) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return has(e); });
    }
    int count(const std::string& e) {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (const auto& x : events) n += x == e;
        return n;
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
};

// What the application wires at start-up: every saved setting reaches the
// assistant, for the scope's length.
class ScopedSwitchesFollowed {
public:
    ScopedSwitchesFollowed() { setSettingChangedHandler(followSettingChange); }
    ~ScopedSwitchesFollowed() { setSettingChangedHandler({}); }
    ScopedSwitchesFollowed(const ScopedSwitchesFollowed&) = delete;
    ScopedSwitchesFollowed& operator=(const ScopedSwitchesFollowed&) = delete;
};

// The two switches that govern listening, off and on again, and the line
// that says why it stopped.
struct ListeningSwitch {
    const char* key;
    const char* off;
    const char* on;
    const char* reason;
    std::string_view said;
};
inline constexpr ListeningSwitch kListeningSwitches[] = {
    {"screen_mic_consent", "0", "1", "no_consent", kNoConsentSay},
    {"paused", "1", "0", "paused", kPausedSay},
};

class ScopedVoicePort {
public:
    explicit ScopedVoicePort(VoiceRecord& r) {
        VoicePort p;
        p.runTask = [&r](std::vector<std::uint8_t> wav, bool conv) {
            {
                std::lock_guard<std::mutex> g(r.m);
                r.clips.push_back(wav);
            }
            r.note(std::string("task:") + (conv ? "conv" : "ptt"));
        };
        p.abortTask = [&r] { r.note("abort"); };
        p.setState = [&r](const std::string& s, const std::string& d) { r.note("state:" + s + ":" + d); };
        p.ensureSession = [](bool) { return false; };
        p.speak = [&r](const std::string& text) { r.note("say:" + text); };
        p.setAckClips = [](std::vector<std::vector<std::uint8_t>>) {};
        p.mic = [&r]() -> MicCapture& { return r.mic; };
        voiceSeam().install(p);
    }
    ~ScopedVoicePort() { voiceSeam().reset(); }
};

}  // namespace tamsel::test
