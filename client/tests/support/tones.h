#pragma once
// Reading recorded 16 kHz mono PCM: its samples, and how strong one
// frequency is over a window of them (the Goertzel recurrence), which is
// how the audio tests tell a chime's tones and a played tone apart.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tamsel::test {

// Little-endian 16-bit samples after `header` bytes (44 for a WAV image).
template <class Bytes>
std::vector<std::int16_t> pcmSamples(const Bytes& bytes, std::size_t header) {
    std::vector<std::int16_t> out;
    for (std::size_t i = header; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
    return out;
}

inline double tonePower(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count, double freq) {
    const double coeff = 2 * std::cos(2 * std::numbers::pi * freq / 16000.0);
    double a = 0, b = 0;
    for (std::size_t i = from; i < from + count && i < s.size(); ++i) {
        const double next = s[i] + coeff * a - b;
        b = a;
        a = next;
    }
    return a * a + b * b - coeff * a * b;
}

}  // namespace tamsel::test
