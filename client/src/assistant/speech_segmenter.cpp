/*
 * Runs the utterance detector over whole 640-byte frames from the pending buffer, measuring each
 * with pcmMeanAbs, reporting it to the level callback and comparing it with speechThreshold. Quiet
 * frames before speech feed a rolling pre-roll and the noise floor. The first loud frame starts an
 * utterance from that pre-roll, and later frames extend it until enough quiet or the speech cap
 * ends it. endUtterance resets the per-utterance state but keeps the noise floor.
 */
#include "assistant/speech_segmenter.h"

#include <algorithm>
#include <cstdlib>

namespace tamsel {

double pcmMeanAbs(const std::uint8_t* data, std::size_t n) {
    std::size_t samples = n / 2;
    if (samples == 0) return 0.0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(v)));
    }
    return static_cast<double>(sum) / static_cast<double>(samples);
}

// A mean of 2600 is full scale; e.g. 1300 gives 0.5, and 5000 clamps to 1.
float pcmLevel(double meanAbs) { return static_cast<float>(std::clamp(meanAbs / 2600.0, 0.0, 1.0)); }

double speechThreshold(const SpeechSegmenter& s) { return std::max(s.noise * 3.0, kThresholdFloor); }

namespace {

void endUtterance(SpeechSegmenter& s) {
    s.inSpeech = false;
    s.silenceMs = 0;
    s.speechMs = 0;
    s.utterance.clear();
    s.preRoll.clear();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> speechSegmenterFeed(SpeechSegmenter& s, const std::uint8_t* data,
                                                             std::size_t n, const std::function<void(float)>& level) {
    s.pending.insert(s.pending.end(), data, data + n);
    std::size_t used = 0;
    // Frames are read by offset, and the consumed bytes are erased once at the end, leaving a
    // partial frame for the next feed.
    while (s.pending.size() - used >= kSpeechFrameBytes) {
        const std::uint8_t* frame = s.pending.data() + used;
        used += kSpeechFrameBytes;
        double energy = pcmMeanAbs(frame, kSpeechFrameBytes);
        if (level) level(pcmLevel(energy));
        double threshold = speechThreshold(s);
        bool loud = energy >= threshold;
        // Quiet frames inside an utterance also pull the floor.
        if (!loud) s.noise = s.noise * 0.97 + energy * 0.03;
        bool ended = false;
        if (loud) {
            if (!s.inSpeech) {
                s.inSpeech = true;
                s.speechMs = 0;
                s.utterance = s.preRoll;
            }
            s.utterance.insert(s.utterance.end(), frame, frame + kSpeechFrameBytes);
            s.speechMs += 20;
            s.silenceMs = 0;
        } else if (!s.inSpeech) {
            s.preRoll.insert(s.preRoll.end(), frame, frame + kSpeechFrameBytes);
            // The pre-roll keeps only the newest 9600 bytes (15 frames), erasing the oldest from
            // the front.
            if (s.preRoll.size() > kPreRollBytes)
                s.preRoll.erase(s.preRoll.begin(), s.preRoll.end() - static_cast<std::ptrdiff_t>(kPreRollBytes));
            continue;
        } else {
            s.utterance.insert(s.utterance.end(), frame, frame + kSpeechFrameBytes);
            s.silenceMs += 20;
            if (s.silenceMs >= kUtteranceQuietMs) ended = true;
        }
        // Only loud frames add speechMs, so the cut comes after 1000 loud frames (20 s), even with
        // no quiet.
        if (s.speechMs >= kUtteranceMaxSpeechMs) ended = true;
        if (!ended) continue;
        // Needs 18 loud frames, since 17 × 20 = 340 is under 350; a shorter utterance is dropped
        // along with its pre-roll, and reading goes on.
        if (s.speechMs >= kUtteranceMinSpeechMs) {
            std::vector<std::uint8_t> out = std::move(s.utterance);
            endUtterance(s);
            s.pending.clear();
            return out;
        }
        endUtterance(s);
    }
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(used));
    return std::nullopt;
}

void speechSegmenterSkip(SpeechSegmenter& s) {
    s.pending.clear();
    endUtterance(s);
}

}  // namespace tamsel
