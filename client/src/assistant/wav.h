#pragma once
// The one WAV image every voice path sends: a 44-byte RIFF header for 16 kHz
// mono 16-bit PCM, then the samples.
#include <cstdint>
#include <string_view>
#include <vector>

namespace tamsel {

inline constexpr std::uint32_t kVoiceSampleRate = 16000;
inline constexpr std::size_t kWavHeaderSize = 44;

// Empty for no samples (never a header alone).
std::vector<std::uint8_t> wavFromPcm16k(std::string_view pcm);
inline std::vector<std::uint8_t> wavFromPcm16k(const std::vector<std::uint8_t>& pcm) {
    return wavFromPcm16k(std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
}

}  // namespace tamsel
