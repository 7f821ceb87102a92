#include "assistant/audio_out.h"

namespace tamsel {

// The host build has no sound device or voice of its own; tests install fakes.
bool platformPlayPcm16k(std::atomic<std::uint8_t>&, const PcmBytes&) { return false; }
std::shared_ptr<void> platformMakeVoice() { return {}; }
bool platformSpeak(void*, std::atomic<std::uint8_t>&, const std::string&) { return false; }

}  // namespace tamsel
