/*
 * Wraps raw 16-bit mono PCM at the voice sample rate in a 44-byte RIFF/WAVE header and appends the
 * samples unchanged. Each header field is written little-endian by two byte-packing helpers.
 */
#include "assistant/wav.h"

#include <cstring>

namespace tamsel {
namespace {

// Writes v least significant byte first, as RIFF requires.
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::vector<std::uint8_t> wavFromPcm16k(std::string_view pcm) {
    if (pcm.empty()) return {};
    const auto n = static_cast<std::uint32_t>(pcm.size());
    std::uint8_t h[kWavHeaderSize];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 36 more header bytes plus the data,
    // so 32000 bytes of PCM give 32036.
    put32(h + 4, n + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, kVoiceSampleRate);
    // The byte rate is 16000 samples times 2 bytes, which is 32000; the block align written next
    // is 2 bytes per frame.
    put32(h + 28, kVoiceSampleRate * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, n);
    std::vector<std::uint8_t> wav;
    wav.reserve(kWavHeaderSize + pcm.size());
    wav.insert(wav.end(), h, h + kWavHeaderSize);
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    return wav;
}

}  // namespace tamsel
