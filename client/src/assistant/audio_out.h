#pragma once
// The assistant's sound: a blocking player of 16 kHz mono 16-bit PCM, the
// local text-to-speech voice, and four short cue chimes. Player and voice sit
// behind seams so that the paths that use them run with fakes in tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/seam.h"

namespace tamsel {

using PcmBytes = std::vector<std::uint8_t>;

// The waveOut device that spk_device names: its number when the whole leading
// run of digits reads as an int, else -1 (the system's mapping device).
int speakerDeviceFromSetting(std::string_view setting);

// How long a playback of this many PCM bytes may hold its caller: the sound's
// own length and two seconds more.
std::chrono::milliseconds playbackWaitLimit(std::size_t pcmBytes);

// Plays and blocks until played (true) or stopped (false). An empty buffer or
// a device that cannot be opened gives false. A stop set before the call is
// forgotten; one set while playing ends it within about 5 ms and the
// device's own latency.
bool playPcm16k(std::atomic<std::uint8_t>& stop, const PcmBytes& pcm);

using PcmPlayerPort = std::function<bool(std::atomic<std::uint8_t>& stop, const PcmBytes& pcm)>;
bool platformPlayPcm16k(std::atomic<std::uint8_t>& stop, const PcmBytes& pcm);
// Tests install a fake player here.
Seam<PcmPlayerPort>& pcmPlayerSeam();

// The local voice. Made once by its owner; `voice` is null when the system has
// none, and every utterance then fails at once.
struct SapiVoice {
    SapiVoice();
    SapiVoice(const SapiVoice&) = delete;
    SapiVoice& operator=(const SapiVoice&) = delete;
    ~SapiVoice();

    std::shared_ptr<void> voice;
    std::atomic<std::uint8_t> cancel{0};
};

// Speaks and blocks until done (true), cancelled or failed (false).
bool sapiSpeak(SapiVoice& voice, const std::string& utf8Text);

using VoiceSpeakerPort = std::function<bool(std::atomic<std::uint8_t>& cancel, const std::string& utf8Text)>;
std::shared_ptr<void> platformMakeVoice();
bool platformSpeak(void* voice, std::atomic<std::uint8_t>& cancel, const std::string& utf8Text);
// Tests install a fake voice here, and every SapiVoice speaks through it;
// with none installed each speaks with its own system voice.
Seam<VoiceSpeakerPort>& voiceSpeakerSeam();

// One tone of ms milliseconds: a 90 ms-ish attack, an exponential decay and
// two overtones.
PcmBytes synthTone(double freqHz, std::uint32_t ms, double amplitude);
// Two 90 ms tones with 28 ms of silence between them.
PcmBytes buildChime(double f1, double f2, double amplitude);
// The sound of a cue: 0 rising (recording starts), 1 falling (recording
// ends), 2 before a spoken reply, 3 after it; anything else is silence.
PcmBytes chimeSound(std::uint32_t kind);
// The same, made once per process.
const PcmBytes& preparedChime(std::uint32_t kind);

// Keeps an output device open for the cues while a task runs, so that a cue
// starts from its prepared sound without opening one: the hold opens it on a
// thread of the sound lane and returns at once; the release closes it (after
// the cue that plays on it, if one does). Cues with no device held, or while
// another cue holds it, open one of their own.
void holdCueOutput();
void releaseCueOutput();
// The platform's parts (nothing on the host build): a hold's turn, the
// opening for that turn, the release, and a cue's player.
std::uint64_t platformWantCueOutput();
void platformOpenCueOutput(std::uint64_t turn);
void platformReleaseCueOutput();
bool platformPlayCue(std::atomic<std::uint8_t>& stop, const PcmBytes& pcm);

// Plays a cue on a thread of its own (in the owner's sound lane) when sound
// cues are on; a request while another cue plays is dropped. A cue plays to
// its end unless its thread is asked to stop.
void playChime(std::uint32_t kind);
// Starts a cue's work; false when it could not be started. The platform's
// starts an owned thread; tests that want the cue inline run it themselves.
using ChimePort = std::function<bool(std::function<void(std::stop_token)> work)>;
Seam<ChimePort>& chimeSeam();
// A cue is playing now.
bool chimePlaying();

}  // namespace tamsel
