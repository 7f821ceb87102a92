/*
 * Implements the assistant's sound: the seams that choose a test fake or the platform player and
 * voice, parsing of the speaker setting, tone synthesis for the cue chimes, and the cue thread. A
 * single process-wide flag keeps at most one cue playing. playChime sets the flag before starting
 * the cue's thread, and the thread clears it when done; if the thread never starts, the caller
 * clears it instead. Chime sounds are synthesized once into static buffers on first use.
 */
#include "assistant/audio_out.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <system_error>

#include "base/log.h"
#include "base/owned_threads.h"
#include "base/settings.h"

namespace tamsel {
namespace {

// A function-local static, so the flag is built on first use and does not depend on the
// initialization order of other files.
std::atomic<std::uint8_t>& chimeFlag() {
    static std::atomic<std::uint8_t> playing{0};
    return playing;
}

}  // namespace

int speakerDeviceFromSetting(std::string_view setting) {
    // The standard string-to-int rules: leading white space and a sign, then
    // the leading digits; no digits or a value out of range is invalid.
    std::size_t at = 0;
    while (at < setting.size() && (setting[at] == ' ' || (setting[at] >= '\t' && setting[at] <= '\r'))) ++at;
    // from_chars does not accept a plus sign, so it is skipped here. A minus sign is read, and the
    // negative value then maps to -1, as do no digits and overflow. For example, " \t7abc" gives 7
    // and "x" gives -1.
    if (at < setting.size() && setting[at] == '+') ++at;
    int value = 0;
    auto [end, error] = std::from_chars(setting.data() + at, setting.data() + setting.size(), value);
    if (error != std::errc()) return -1;
    (void)end;
    return value < 0 ? -1 : value;
}

std::chrono::milliseconds playbackWaitLimit(std::size_t pcmBytes) {
    // At 16 kHz mono 16-bit there are 32 bytes per millisecond. So 32000 bytes give 1000 ms, plus
    // 2000, for a 3000 ms limit.
    return std::chrono::milliseconds(static_cast<long long>(pcmBytes / 32) + 2000);
}

Seam<PcmPlayerPort>& pcmPlayerSeam() {
    static Seam<PcmPlayerPort> seam{PcmPlayerPort(platformPlayPcm16k)};
    return seam;
}

bool playPcm16k(std::atomic<std::uint8_t>& stop, const PcmBytes& pcm) {
    if (pcm.empty()) return false;
    // Clearing the stop here is why a stop set before the call is forgotten.
    stop = 0;
    return pcmPlayerSeam().get()(stop, pcm);
}

Seam<VoiceSpeakerPort>& voiceSpeakerSeam() {
    // No platform part: the system voice belongs to each SapiVoice.
    static Seam<VoiceSpeakerPort> seam;
    return seam;
}

SapiVoice::SapiVoice() : voice(platformMakeVoice()) {}
SapiVoice::~SapiVoice() = default;

bool sapiSpeak(SapiVoice& v, const std::string& utf8Text) {
    if (utf8Text.empty()) return false;
    // An installed fake voice is used even when this SapiVoice has no system voice.
    if (VoiceSpeakerPort speaker = voiceSpeakerSeam().get()) {
        v.cancel = 0;
        return speaker(v.cancel, utf8Text);
    }
    if (!v.voice) return false;
    v.cancel = 0;
    return platformSpeak(v.voice.get(), v.cancel, utf8Text);
}

PcmBytes synthTone(double freqHz, std::uint32_t ms, double amplitude) {
    // There are 16 samples per millisecond at 16 kHz, two bytes each: 90 ms gives 1440 samples and
    // 2880 bytes.
    const std::uint32_t n = 16 * ms;
    PcmBytes out(2 * static_cast<std::size_t>(n), 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / n;
        double x = freqHz * 2.0 * std::numbers::pi * i / 16000.0;
        // The attack ramps linearly over the first 9% of the tone, and the exp(-5t) decay shapes
        // it throughout. For a 90 ms tone the ramp lasts about 8 ms.
        double attack = t < 0.09 ? t / 0.09 : 1.0;
        double envelope = std::exp(-5.0 * t) * attack;
        double wave = std::sin(x) + 0.22 * std::sin(2 * x) + 0.06 * std::sin(3 * x);
        // The wave's three terms together stay below 1.28, so amplitude times 0.62 times the wave
        // stays below full scale for any amplitude up to 1.
        auto sample = static_cast<std::int16_t>(envelope * amplitude * 0.62 * wave * 32767.0);
        auto bits = static_cast<std::uint16_t>(sample);
        // Samples are stored little-endian, low byte first.
        out[2 * i] = static_cast<std::uint8_t>(bits);
        out[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    return out;
}

PcmBytes buildChime(double f1, double f2, double amplitude) {
    PcmBytes out = synthTone(f1, 90, amplitude);
    // 896 bytes are 448 samples, which is the 28 ms of silence between the two tones.
    out.resize(out.size() + 896, 0);
    PcmBytes second = synthTone(f2, 90, amplitude * 0.92);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

PcmBytes chimeSound(std::uint32_t kind) {
    switch (kind) {
        case 0: return buildChime(880.0, 1174.7, 0.34);
        case 1: return buildChime(1174.7, 880.0, 0.3);
        case 2: return synthTone(987.8, 110, 0.2);
        case 3: return synthTone(587.3, 190, 0.17);
        default: return {};
    }
}

const PcmBytes& preparedChime(std::uint32_t kind) {
    // Built on the first call only, and C++ makes that one-time initialization of a local static
    // thread-safe.
    static const PcmBytes sounds[] = {chimeSound(0), chimeSound(1), chimeSound(2), chimeSound(3)};
    static const PcmBytes none;
    return kind < 4 ? sounds[kind] : none;
}

void holdCueOutput() {
    // The turn is taken here on the calling thread and handed to the thread that opens the device.
    const std::uint64_t turn = platformWantCueOutput();
    try {
        if (!startOwnedThread(ThreadLane::Sound, "cue output", [turn](std::stop_token) { platformOpenCueOutput(turn); }))
            logEvent("chime", "no thread to open the cue output");
    } catch (...) {
        logCaught("chime", "the cue output's thread did not start");
    }
}

void releaseCueOutput() { platformReleaseCueOutput(); }

Seam<ChimePort>& chimeSeam() {
    static Seam<ChimePort> seam(ChimePort([](std::function<void(std::stop_token)> work) {
        return startOwnedThread(ThreadLane::Sound, "chime", std::move(work));
    }));
    return seam;
}

bool chimePlaying() { return chimeFlag().load() != 0; }

void playChime(std::uint32_t kind) {
    if (!loadAssistantSettings().sound_cues) return;
    // exchange sets and tests the flag in one step, so two concurrent requests cannot both start a
    // cue.
    if (chimeFlag().exchange(1) != 0) return;  // one cue at a time; this one is dropped
    auto work = [kind](std::stop_token stop) {
        try {
            const PcmBytes& sound = preparedChime(kind);
            if (!sound.empty()) {
                // Only the thread's stop (quitting) cuts a cue short. The
                // player is called directly: playPcm16k forgets a stop that
                // came before the sound began, and this one must hold. A
                // player a test installed hears the cue; else the device
                // held for cues plays it.
                std::atomic<std::uint8_t> quiet{0};
                // The stop callback runs at once if a stop was already requested, so quiet is set
                // before playing starts.
                std::stop_callback hush(stop, [&quiet] { quiet = 1; });
                if (PcmPlayerPort installed = pcmPlayerSeam().installed())
                    installed(quiet, sound);
                else
                    platformPlayCue(quiet, sound);
            }
        } catch (...) {
            logCaught("chime", "the cue did not play");
        }
        // Also reached after any exception, since the try above catches everything.
        chimeFlag() = 0;
    };
    bool started = false;
    try {
        started = chimeSeam().get()(work);
    } catch (...) {
        logCaught("chime", "the cue's thread did not start");
    }
    // If the thread never started, its work never clears the flag, so it is cleared here;
    // otherwise every later cue would be dropped.
    if (!started) chimeFlag() = 0;
}

}  // namespace tamsel
