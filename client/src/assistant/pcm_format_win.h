#pragma once
// The one sample format of the assistant's sound, as both the player
// (waveOut) and the microphone (WASAPI) ask for it: 16 kHz, mono, 16-bit PCM.
#include <windows.h>
#include <mmreg.h>

namespace tamsel {

inline WAVEFORMATEX pcm16kMonoFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 16000;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

}  // namespace tamsel
