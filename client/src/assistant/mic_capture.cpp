#include "assistant/mic_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "assistant/smart_mode.h"
#include "assistant/stoppable_run.h"
#include "assistant/wav.h"
#include "base/guarded.h"
#include "base/log.h"

namespace tamsel {

struct MicCaptureState {
    std::optional<MicSource> source;
    StoppableRun run;
    std::atomic<bool> lost{false};
    Guarded<std::vector<std::uint8_t>> samples;
    // A device left to a capture thread that did not end when asked is
    // closed when that thread lets go of it.
    ~MicCaptureState() {
        if (source && source->close) source->close();
    }
};

namespace {

// The longest the thread goes without reading: far inside the device's one
// second of buffer.
constexpr std::chrono::milliseconds kReadPause{20};

void captureThread(MicCaptureState& s, std::stop_token stop) {
    // A device that signals its packets is waited on, and a stop interrupts
    // that wait; else the thread pauses on its own wake-up, which a stop cuts
    // short.
    std::optional<std::stop_callback<std::function<void()>>> wakeDevice;
    if (s.source->interrupt) wakeDevice.emplace(stop, s.source->interrupt);
    std::mutex pauseLock;
    std::condition_variable_any pause;
    std::vector<std::uint8_t> chunk;
    while (!stop.stop_requested()) {
        if (!s.source->read(chunk)) {
            s.lost = true;
            break;
        }
        if (!chunk.empty()) {
            s.samples.with([&](std::vector<std::uint8_t>& samples) {
                samples.insert(samples.end(), chunk.begin(), chunk.end());
            });
            chunk.clear();
        }
        if (s.source->wait) {
            s.source->wait(kReadPause);
            continue;
        }
        std::unique_lock hold(pauseLock);
        pause.wait_for(hold, stop, kReadPause, [] { return false; });
    }
}

// How long a stop waits for the capture thread. A read ends in well under a
// packet's time; a device call that has not returned by this is not waited
// for: the user's stop (and whatever waits on it, a session's end or a quit)
// must not hang on the sound system.
constexpr std::chrono::seconds kCaptureEndBound{2};

void release(MicCapture& mic) {
    MicCaptureState& s = *mic.state;
    if (!s.run.stopWithin(kCaptureEndBound)) {
        logEvent("microphone", "the capture thread did not end when asked; it keeps the device until it does");
        // What it recorded so far stays readable; the next start gets a
        // state of its own.
        auto fresh = std::make_shared<MicCaptureState>();
        s.samples.with([&](std::vector<std::uint8_t>& samples) {
            fresh->samples.with([&](std::vector<std::uint8_t>& kept) { kept.swap(samples); });
        });
        fresh->lost = s.lost.load();
        mic.state = std::move(fresh);
        return;
    }
    if (s.source) {
        if (s.source->close) s.source->close();
        s.source.reset();
    }
}

}  // namespace

Seam<MicPort>& micSeam() {
    static Seam<MicPort> seam{MicPort(platformOpenMic)};
    return seam;
}

MicCapture::MicCapture() : state(std::make_shared<MicCaptureState>()) {}

MicCapture::~MicCapture() { release(*this); }

bool micCaptureStart(MicCapture& mic) {
    if (mic.started) return true;
    // Checked here, under every caller, so that no path opens the
    // microphone against the user's switch.
    if (!screenMicAllowed()) {
        logEvent("microphone", "not opened: screen and microphone are not allowed");
        return false;
    }
    MicCaptureState& s = *mic.state;
    s.samples.with([](std::vector<std::uint8_t>& samples) { samples.clear(); });
    s.lost = false;
    s.source = micSeam().get()();
    if (!s.source || !s.source->read) {
        release(mic);
        return false;
    }
    if (!s.run.start(ThreadLane::Listening, "microphone",
                     [state = mic.state](std::stop_token stop) { captureThread(*state, stop); })) {
        release(mic);
        return false;
    }
    mic.started = true;
    return true;
}

std::vector<std::uint8_t> micCaptureDrain(MicCapture& mic) {
    if (!mic.started) return {};
    std::vector<std::uint8_t> out;
    mic.state->samples.with([&](std::vector<std::uint8_t>& samples) { out.swap(samples); });
    return out;
}

void micCaptureDrainInto(MicCapture& mic, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!mic.started) return;
    mic.state->samples.with([&](std::vector<std::uint8_t>& samples) { out.swap(samples); });
}

std::vector<std::uint8_t> micCaptureStopWav(MicCapture& mic) {
    if (!mic.started) return {};
    mic.started = false;
    release(mic);
    std::vector<std::uint8_t> pcm;
    mic.state->samples.with([&](std::vector<std::uint8_t>& samples) { pcm.swap(samples); });
    return wavFromPcm16k(pcm);
}

bool micCaptureLost(const MicCapture& mic) { return mic.state->lost.load(); }

}  // namespace tamsel
