#pragma once
// Cuts a 16 kHz mono 16-bit microphone stream into utterances with an energy
// detector. The conversation loop and the live session share it: 20 ms
// frames, a noise floor that adapts on quiet frames, 300 ms of pre-roll kept
// before the first loud frame, 750 ms of quiet to end, at least 350 ms of
// loud frames to count, and a cut after 20 s of them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamsel {

inline constexpr std::size_t kSpeechFrameBytes = 640;  // 320 samples, 20 ms
inline constexpr std::size_t kPreRollBytes = 9600;     // 300 ms
inline constexpr double kNoiseStart = 300.0;
inline constexpr double kThresholdFloor = 600.0;
inline constexpr std::uint32_t kUtteranceQuietMs = 750;
inline constexpr std::uint32_t kUtteranceMinSpeechMs = 350;
inline constexpr std::uint32_t kUtteranceMaxSpeechMs = 20000;

struct SpeechSegmenter {
    double noise = kNoiseStart;
    std::vector<std::uint8_t> pending;  // drained bytes not yet a whole frame
    std::vector<std::uint8_t> preRoll;
    std::vector<std::uint8_t> utterance;
    bool inSpeech = false;
    std::uint32_t speechMs = 0;
    std::uint32_t silenceMs = 0;
};

// Mean absolute sample of a piece (a trailing odd byte is ignored; fewer than
// two bytes give 0).
double pcmMeanAbs(const std::uint8_t* data, std::size_t n);
// The level meter's value for a mean: mean / 2600 clamped to 0..1.
float pcmLevel(double meanAbs);

double speechThreshold(const SpeechSegmenter& s);

// Appends drained bytes and runs the detector over every whole frame, calling
// `level` for each. Returns the PCM of an utterance that ended with enough
// speech; the bytes after it are dropped, since the caller is about to be
// busy answering and what it hears meanwhile is its own voice or noise.
// Utterances with too little speech are dropped and the frames after them
// go on being read.
std::optional<std::vector<std::uint8_t>> speechSegmenterFeed(SpeechSegmenter& s, const std::uint8_t* data,
                                                             std::size_t n,
                                                             const std::function<void(float)>& level = {});
inline std::optional<std::vector<std::uint8_t>> speechSegmenterFeed(SpeechSegmenter& s,
                                                                    const std::vector<std::uint8_t>& bytes,
                                                                    const std::function<void(float)>& level = {}) {
    return speechSegmenterFeed(s, bytes.data(), bytes.size(), level);
}

// Forgets everything heard but the noise floor: used while listening is
// skipped (a task runs, or the mute shows).
void speechSegmenterSkip(SpeechSegmenter& s);

}  // namespace tamsel
