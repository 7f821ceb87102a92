#include "assistant/mic_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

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
    // Held through each read of the device and through its close, so that
    // whichever side finds the device idle closes it, and nothing reads a
    // closed one: the stopping side need not wait for the capture thread to
    // end before the device is let go.
    std::timed_mutex device;
    bool closed = false;  // under `device`
    // Where the capture thread is, for the log when it does not end.
    std::atomic<const char*> at{"not yet started"};
    ~MicCaptureState() {
        std::lock_guard hold(device);
        closeDevice();
    }
    // Under `device`.
    void closeDevice() {
        if (closed || !source) return;
        closed = true;
        if (source->close) source->close();
    }
    // Under `device`: what the device holds now, added to the recording.
    // False when the device is gone.
    bool readDevice(std::vector<std::uint8_t>& chunk) {
        if (!source->read(chunk)) {
            lost = true;
            return false;
        }
        if (!chunk.empty()) {
            samples.with([&](std::vector<std::uint8_t>& kept) { kept.insert(kept.end(), chunk.begin(), chunk.end()); });
            chunk.clear();
        }
        return true;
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
        s.at = "waiting for the device";
        {
            std::lock_guard hold(s.device);
            s.at = "reading the device";
            // Closed by the stop: the device is no longer there to read.
            if (s.closed || !s.readDevice(chunk)) break;
        }
        if (s.source->wait) {
            s.at = "waiting on the device's signal";
            s.source->wait(kReadPause);
            continue;
        }
        s.at = "pausing";
        std::unique_lock hold(pauseLock);
        pause.wait_for(hold, stop, kReadPause, [] { return false; });
    }
    s.at = "closing";
    // A lost device, or a stop that gave up on a read this thread was still
    // in, leaves the close to this thread.
    std::lock_guard hold(s.device);
    s.closeDevice();
    s.at = "ending";
}

// How long a stop waits for a read of the device to come back, and then for
// the capture thread to end. A read ends in well under a packet's time; a
// device call that has not returned by this is not waited for: the user's
// stop (and whatever waits on it, a session's end or a quit) must not hang
// on the sound system.
constexpr std::chrono::seconds kCaptureEndBound{2};
// How long a stop that has closed the device waits for the capture thread to
// end: a thread the system runs ends within a few milliseconds of its wake-up,
// and one it does not run holds nothing the stop needs, so the user's turn
// is not held for it.
constexpr std::chrono::milliseconds kClosedThreadEndBound{50};

void release(MicCapture& mic) {
    MicCaptureState& s = *mic.state;
    // The device is closed here, on the stopping side, whatever the capture
    // thread is doing: a thread the system does not run (or that waits on
    // anything but the device) never keeps the microphone open. What the
    // device holds since the thread's last read is read first.
    bool closedHere = false;
    if (s.device.try_lock_for(kCaptureEndBound)) {
        std::lock_guard hold(s.device, std::adopt_lock);
        if (!s.closed && s.source && s.source->read) {
            std::vector<std::uint8_t> chunk;
            s.readDevice(chunk);
        }
        s.closeDevice();
        closedHere = true;
    }
    // A thread still in a device read has had its time already.
    if (s.run.stopWithin(closedHere ? kClosedThreadEndBound : std::chrono::milliseconds(0))) {
        s.source.reset();
        return;
    }
    const std::string where = std::string("(it was ") + s.at.load() + ")";
    logEvent("microphone", closedHere ? "the capture thread did not end when asked " + where + "; the device is closed"
                                      : "the capture thread stayed in a device read past the stop " + where +
                                            "; it closes the device when the read returns");
    // What it recorded so far stays readable; the next start gets a state of
    // its own, and the thread keeps the old one until it ends.
    auto fresh = std::make_shared<MicCaptureState>();
    s.samples.with([&](std::vector<std::uint8_t>& samples) {
        fresh->samples.with([&](std::vector<std::uint8_t>& kept) { kept.swap(samples); });
    });
    fresh->lost = s.lost.load();
    mic.state = std::move(fresh);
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
    {
        std::lock_guard hold(s.device);
        s.closed = false;
    }
    s.at = "not yet started";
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
