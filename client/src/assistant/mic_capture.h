#pragma once
// The microphone as 16 kHz mono 16-bit PCM. A capture thread (in the owner's
// listening lane) appends what the device delivers every 20 ms; the voice paths drain it while they listen and
// finally stop it, receiving what was not drained as a WAV image.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/seam.h"

namespace tamsel {

// One opened recording device, as the capture thread sees it.
struct MicSource {
    // Appends every packet waiting now (silent packets as zero samples).
    // False when the device is gone: the capture ends there.
    std::function<bool(std::vector<std::uint8_t>& out)> read;
    // Stops and closes the device; called once, never during a read, by
    // the stop or by the capture thread on its way out, whichever comes
    // first: the thread may still run past it (wait and interrupt stay
    // callable, and read is not called again).
    std::function<void()> close;
    // Optional: blocks until the device has a packet or the time is up, so
    // the thread reads as soon as sound arrives instead of after a fixed
    // pause; `interrupt` ends a wait early (a stop calls it). Without
    // them the thread pauses 20 ms between reads.
    std::function<void(std::chrono::milliseconds most)> wait;
    std::function<void()> interrupt;
};

// Opens the configured microphone (mic_device when it names an active
// endpoint, else the default); nullopt when nothing can record. Runs on the
// caller's thread, which has COM initialised.
using MicPort = std::function<std::optional<MicSource>()>;
std::optional<MicSource> platformOpenMic();
// Tests install a fake device here.
Seam<MicPort>& micSeam();

struct MicCaptureState;

struct MicCapture {
    MicCapture();
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;
    ~MicCapture();

    // Shared with the capture thread, which keeps it when it is left
    // running past a stop (and the device only while it is in a read).
    std::shared_ptr<MicCaptureState> state;
    bool started = false;  // touched only by the owning thread
};

// True when recording runs (also when it already ran: the samples so far are
// kept); false when no device could be opened or its thread not started.
bool micCaptureStart(MicCapture& mic);
// Everything recorded since the last drain; what is drained is no longer part
// of the recording that the stop returns. Nothing when not started.
std::vector<std::uint8_t> micCaptureDrain(MicCapture& mic);
// The same into `out`, replacing what it held. The two buffers trade places,
// so a loop that drains every pass into the same vector allocates nothing
// once both have grown to a pass's worth.
void micCaptureDrainInto(MicCapture& mic, std::vector<std::uint8_t>& out);
// Stops and returns the undrained samples as a WAV image; empty when not
// started or when no samples remain.
std::vector<std::uint8_t> micCaptureStopWav(MicCapture& mic);
// The device went away while recording: the capture thread has ended and the
// caller should report that there is no microphone.
bool micCaptureLost(const MicCapture& mic);

}  // namespace tamsel
