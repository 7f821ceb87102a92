#include <windows.h>
#include <mmsystem.h>
#include <sapi.h>

#include <chrono>
#include <utility>
#include <thread>

#include "assistant/audio_out.h"
#include "assistant/pcm_format_win.h"
#include "base/guarded.h"
#include "base/settings.h"
#include "base/text_win.h"

namespace tamsel {
namespace {

// The system's speech voice object (the class that sapi.h names SpVoice).
constexpr CLSID kSpVoiceClass = {0x96749377, 0x3391, 0x11D2, {0x9E, 0xE3, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96}};

bool openOutput(HWAVEOUT& out, UINT device) {
    WAVEFORMATEX format = pcm16kMonoFormat();
    return waveOutOpen(&out, device, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
}

// The device the settings choose, opened.
bool openChosenOutput(HWAVEOUT& out) {
    int chosen = speakerDeviceFromSetting(loadAssistantSettings().spk_device);
    UINT device = chosen < 0 ? WAVE_MAPPER : static_cast<UINT>(chosen);
    if (openOutput(out, device)) return true;
    // A device that went away (or a stale number) plays on the system's
    // mapping device instead, once.
    return device != WAVE_MAPPER && openOutput(out, WAVE_MAPPER);
}

bool playOn(HWAVEOUT out, std::atomic<std::uint8_t>& stop, const PcmBytes& pcm);

// The device kept open for the cues while a task runs: under Wine an opening
// costs a cue tens of milliseconds before its first sample.
struct CueOutput {
    HWAVEOUT out = nullptr;
    bool wanted = false;
    bool busy = false;          // a cue plays on it
    std::uint64_t turn = 0;     // moves with every hold, so a late opening is not kept
};

Guarded<CueOutput>& cueOutput() {
    static Guarded<CueOutput> output;
    return output;
}

}  // namespace

std::uint64_t platformWantCueOutput() {
    return cueOutput().with([](CueOutput& c) {
        c.wanted = true;
        return ++c.turn;
    });
}

void platformOpenCueOutput(std::uint64_t turn) {
    HWAVEOUT out = nullptr;
    if (!openChosenOutput(out)) return;
    const bool kept = cueOutput().with([&](CueOutput& c) {
        if (c.out || !c.wanted || c.turn != turn) return false;
        c.out = out;
        return true;
    });
    if (!kept) waveOutClose(out);
}

void platformReleaseCueOutput() {
    HWAVEOUT out = cueOutput().with([](CueOutput& c) -> HWAVEOUT {
        c.wanted = false;
        if (c.busy) return nullptr;  // the cue that plays closes it
        return std::exchange(c.out, nullptr);
    });
    if (out) waveOutClose(out);
}

bool platformPlayCue(std::atomic<std::uint8_t>& stop, const PcmBytes& pcm) {
    HWAVEOUT out = cueOutput().with([](CueOutput& c) -> HWAVEOUT {
        if (!c.out || c.busy) return nullptr;
        c.busy = true;
        return c.out;
    });
    if (!out) return platformPlayPcm16k(stop, pcm);
    const bool played = playOn(out, stop, pcm);
    HWAVEOUT close = cueOutput().with([](CueOutput& c) -> HWAVEOUT {
        c.busy = false;
        return c.wanted ? nullptr : std::exchange(c.out, nullptr);
    });
    if (close) waveOutClose(close);
    return played;
}

bool platformPlayPcm16k(std::atomic<std::uint8_t>& stop, const PcmBytes& pcm) {
    HWAVEOUT out = nullptr;
    if (!openChosenOutput(out)) return false;
    const bool played = playOn(out, stop, pcm);
    waveOutClose(out);
    return played;
}

namespace {

// Plays the buffer on an open device and blocks until it has played or was
// stopped; the device stays open.
bool playOn(HWAVEOUT out, std::atomic<std::uint8_t>& stop, const PcmBytes& pcm) {
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(const_cast<std::uint8_t*>(pcm.data()));
    header.dwBufferLength = static_cast<DWORD>(pcm.size());
    bool played = false;
    if (waveOutPrepareHeader(out, &header, sizeof(header)) == MMSYSERR_NOERROR) {
        if (waveOutWrite(out, &header, sizeof(header)) == MMSYSERR_NOERROR) {
            // A device that never reports the buffer done does not hold the
            // caller longer than the sound plus two seconds.
            const auto deadline = std::chrono::steady_clock::now() + playbackWaitLimit(pcm.size());
            bool overdue = false;
            while (!(header.dwFlags & WHDR_DONE)) {
                if (stop.load() != 0) break;
                if (std::chrono::steady_clock::now() >= deadline) {
                    overdue = true;
                    break;
                }
                // The stop is a flag, not an event: looked at often enough
                // that a stopped sound goes quiet well within 40 ms.
                Sleep(5);
            }
            if (!(header.dwFlags & WHDR_DONE)) waveOutReset(out);
            played = !overdue && stop.load() == 0;
        }
        waveOutUnprepareHeader(out, &header, sizeof(header));
    }
    return played;
}

}  // namespace

std::shared_ptr<void> platformMakeVoice() {
    ISpVoice* voice = nullptr;
    if (FAILED(CoCreateInstance(kSpVoiceClass, nullptr, CLSCTX_ALL, __uuidof(ISpVoice),
                                reinterpret_cast<void**>(&voice))) ||
        !voice)
        return {};
    voice->SetRate(1);
    return std::shared_ptr<void>(voice, [](void* v) { static_cast<ISpVoice*>(v)->Release(); });
}

bool platformSpeak(void* handle, std::atomic<std::uint8_t>& cancel, const std::string& utf8Text) {
    auto* voice = static_cast<ISpVoice*>(handle);
    std::wstring text = utf8ToWide(utf8Text);
    if (FAILED(voice->Speak(text.c_str(), SPF_ASYNC | SPF_IS_NOT_XML, nullptr))) return false;
    while (cancel.load() == 0) {
        SPVOICESTATUS status{};
        if (FAILED(voice->GetStatus(&status, nullptr))) return false;
        if (status.dwRunningState & SPRS_DONE) return true;
        Sleep(25);
    }
    voice->Speak(nullptr, SPF_PURGEBEFORESPEAK, nullptr);
    return false;
}

}  // namespace tamsel
