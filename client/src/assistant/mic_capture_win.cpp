#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <memory>

#include "assistant/mic_capture.h"
#include "assistant/pcm_format_win.h"
#include "base/com_win.h"
#include "base/handles_win.h"
#include "base/settings.h"
#include "base/text_win.h"

namespace tamsel {
namespace {

constexpr DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
// The device signals each packet, so the capture thread wakes when sound
// arrives rather than up to a whole pause later.
constexpr DWORD kSignalledFlags = kStreamFlags | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
constexpr REFERENCE_TIME kOneSecond = 10'000'000;

// The two audio interfaces of one recording, released (the stream stopped
// first) by the source's close: the sound system's stream goes with the
// client's last reference. The event stays until the last holder lets go,
// since a capture thread may still wait on it after the close.
struct WasapiStream {
    UniqueHandle packetReady;               // auto-reset; empty when the device is polled; closed last
    Released<IAudioClient> audio;
    Released<IAudioCaptureClient> capture;  // released before the client
    bool started = false;
    WasapiStream() = default;
    WasapiStream(const WasapiStream&) = delete;
    WasapiStream& operator=(const WasapiStream&) = delete;
    ~WasapiStream() { close(); }
    void close() {
        if (started && audio.p) audio.p->Stop();
        started = false;
        capture.reset();
        audio.reset();
    }
};

// The endpoint that mic_device names while it is plugged in and enabled,
// else the default microphone. A device that is known but unplugged still
// opens, and only its start fails, so its state is asked first.
IMMDevice* chooseDevice(IMMDeviceEnumerator* enumerator) {
    std::string configured = loadAssistantSettings().mic_device;
    if (!configured.empty()) {
        IMMDevice* device = nullptr;
        std::wstring id = utf8ToWide(configured);
        if (SUCCEEDED(enumerator->GetDevice(id.c_str(), &device)) && device) {
            DWORD state = 0;
            if (SUCCEEDED(device->GetState(&state)) && state == DEVICE_STATE_ACTIVE) return device;
            device->Release();
        }
    }
    IMMDevice* device = nullptr;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device))) return nullptr;
    return device;
}

bool readPackets(WasapiStream& s, std::vector<std::uint8_t>& out) {
    UINT32 packet = 0;
    HRESULT hr = s.capture.p->GetNextPacketSize(&packet);
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == AUDCLNT_E_SERVICE_NOT_RUNNING) return false;
    if (FAILED(hr)) return true;  // this pass ends; the next one tries again
    while (packet != 0) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        hr = s.capture.p->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return false;
        if (FAILED(hr)) break;
        std::size_t bytes = static_cast<std::size_t>(frames) * 2;
        // Silent packets become zero samples so that time is kept.
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data) {
            out.insert(out.end(), bytes, 0);
        } else {
            out.insert(out.end(), data, data + bytes);
        }
        s.capture.p->ReleaseBuffer(frames);
        hr = s.capture.p->GetNextPacketSize(&packet);
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return false;
        if (FAILED(hr)) break;
    }
    return true;
}

}  // namespace

std::optional<MicSource> platformOpenMic() {
    Released<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator.p))))
        return std::nullopt;
    Released<IMMDevice> device;
    device.p = chooseDevice(enumerator.p);
    if (!device.p) return std::nullopt;

    auto stream = std::make_shared<WasapiStream>();
    auto activate = [&] {
        if (SUCCEEDED(device.p->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                         reinterpret_cast<void**>(&stream->audio.p))))
            return true;
        stream->audio.p = nullptr;
        return false;
    };
    if (!activate()) return std::nullopt;
    WAVEFORMATEX format = pcm16kMonoFormat();
    // Signalled packets first; a client that refuses them (its own
    // initialisation or the event's) is replaced by a fresh one that the
    // thread polls.
    stream->packetReady.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!stream->packetReady ||
        FAILED(stream->audio.p->Initialize(AUDCLNT_SHAREMODE_SHARED, kSignalledFlags, kOneSecond, 0, &format,
                                           nullptr)) ||
        FAILED(stream->audio.p->SetEventHandle(stream->packetReady.get()))) {
        stream->packetReady.reset();
        stream->audio.reset();
        if (!activate() ||
            FAILED(stream->audio.p->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, kOneSecond, 0, &format, nullptr)))
            return std::nullopt;
    }
    if (FAILED(stream->audio.p->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&stream->capture.p)))) {
        stream->capture.p = nullptr;
        return std::nullopt;
    }
    if (FAILED(stream->audio.p->Start())) return std::nullopt;
    stream->started = true;

    MicSource source;
    source.read = [stream](std::vector<std::uint8_t>& out) { return readPackets(*stream, out); };
    if (stream->packetReady) {
        source.wait = [stream](std::chrono::milliseconds most) {
            WaitForSingleObject(stream->packetReady.get(), static_cast<DWORD>(most.count()));
        };
        source.interrupt = [stream] { SetEvent(stream->packetReady.get()); };
    }
    source.close = [stream] { stream->close(); };
    return source;
}

}  // namespace tamsel
