#include "assistant/mic_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "assistant/wav.h"

namespace tamsel {

struct MicCaptureState {
    std::optional<MicSource> source;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> lost{false};
    std::mutex lock;                 // guards samples
    std::vector<std::uint8_t> samples;
    std::mutex wakeLock;             // lets a stop cut the thread's 20 ms pause short
    std::condition_variable wake;
};

namespace {

std::mutex& openerLock() {
    static std::mutex m;
    return m;
}
MicSourceOpener& installedOpener() {
    static MicSourceOpener opener;
    return opener;
}

std::optional<MicSource> openMic() {
    MicSourceOpener opener;
    {
        std::lock_guard guard(openerLock());
        opener = installedOpener();
    }
    return opener ? opener() : platformOpenMic();
}

// The longest the thread goes without reading: far inside the device's one
// second of buffer.
constexpr std::chrono::milliseconds kReadPause{20};

void captureThread(MicCaptureState& s) {
    std::vector<std::uint8_t> chunk;
    while (s.running.load()) {
        if (!s.source->read(chunk)) {
            s.lost = true;
            break;
        }
        if (!chunk.empty()) {
            std::lock_guard guard(s.lock);
            s.samples.insert(s.samples.end(), chunk.begin(), chunk.end());
            chunk.clear();
        }
        if (s.source->wait) {
            s.source->wait(kReadPause);
            continue;
        }
        std::unique_lock wait(s.wakeLock);
        s.wake.wait_for(wait, kReadPause, [&] { return !s.running.load(); });
    }
}

void release(MicCaptureState& s) {
    {
        std::lock_guard guard(s.wakeLock);
        s.running = false;
    }
    s.wake.notify_all();
    if (s.source && s.source->interrupt) s.source->interrupt();
    if (s.thread.joinable()) s.thread.join();
    if (s.source) {
        if (s.source->close) s.source->close();
        s.source.reset();
    }
}

}  // namespace

void setMicSourceOpener(MicSourceOpener opener) {
    std::lock_guard guard(openerLock());
    installedOpener() = std::move(opener);
}

MicCapture::MicCapture() : state(std::make_unique<MicCaptureState>()) {}

MicCapture::~MicCapture() { release(*state); }

bool micCaptureStart(MicCapture& mic) {
    if (mic.started) return true;
    MicCaptureState& s = *mic.state;
    {
        std::lock_guard guard(s.lock);
        s.samples.clear();
    }
    s.lost = false;
    s.source = openMic();
    if (!s.source || !s.source->read) {
        release(s);
        return false;
    }
    s.running = true;
    try {
        s.thread = std::thread(captureThread, std::ref(s));
    } catch (const std::system_error&) {
        release(s);
        return false;
    }
    mic.started = true;
    return true;
}

std::vector<std::uint8_t> micCaptureDrain(MicCapture& mic) {
    if (!mic.started) return {};
    std::vector<std::uint8_t> out;
    std::lock_guard guard(mic.state->lock);
    out.swap(mic.state->samples);
    return out;
}

void micCaptureDrainInto(MicCapture& mic, std::vector<std::uint8_t>& out) {
    out.clear();
    if (!mic.started) return;
    std::lock_guard guard(mic.state->lock);
    out.swap(mic.state->samples);
}

std::vector<std::uint8_t> micCaptureStopWav(MicCapture& mic) {
    if (!mic.started) return {};
    mic.started = false;
    release(*mic.state);
    std::vector<std::uint8_t> pcm;
    {
        std::lock_guard guard(mic.state->lock);
        pcm.swap(mic.state->samples);
    }
    return wavFromPcm16k(pcm);
}

bool micCaptureLost(const MicCapture& mic) { return mic.state->lost.load(); }

}  // namespace tamsel
