#include "assistant/audio_out.h"

namespace tamsel {

// The host build has no sound device or voice of its own; tests install fakes.
bool platformPlayPcm16k(std::atomic<std::uint8_t>&, const PcmBytes&) { return false; }
std::shared_ptr<void> platformMakeVoice() { return {}; }
bool platformSpeak(void*, std::atomic<std::uint8_t>&, const std::string&) { return false; }
std::uint64_t platformWantCueOutput() { return 0; }
void platformOpenCueOutput(std::uint64_t) {}
void platformReleaseCueOutput() {}
bool platformPlayCue(std::atomic<std::uint8_t>& stop, const PcmBytes& pcm) { return platformPlayPcm16k(stop, pcm); }

}  // namespace tamsel
