#include <windows.h>
#include <mmsystem.h>
#include <sapi.h>

#include <chrono>
#include <thread>

#include "assistant/audio_out.h"
#include "assistant/pcm_format_win.h"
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

}  // namespace

bool platformPlayPcm16k(std::atomic<std::uint8_t>& stop, const PcmBytes& pcm) {
    int chosen = speakerDeviceFromSetting(loadAssistantSettings().spk_device);
    UINT device = chosen < 0 ? WAVE_MAPPER : static_cast<UINT>(chosen);
    HWAVEOUT out = nullptr;
    if (!openOutput(out, device)) {
        // A device that went away (or a stale number) plays on the system's
        // mapping device instead, once.
        if (device == WAVE_MAPPER || !openOutput(out, WAVE_MAPPER)) return false;
    }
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
    waveOutClose(out);
    return played;
}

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
