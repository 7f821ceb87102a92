/*
 * Lists audio devices on Windows: capture endpoints through the MMDevice API, with their ids,
 * friendly names and which one is the default, and playback devices by waveOut number. COM is
 * entered for each call. Every interface and string is held in a wrapper, so it is released on
 * each path out.
 */
#include <windows.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>
#include <propidl.h>

#include <nlohmann/json.hpp>

#include "assistant/audio_devices.h"
#include "base/com_win.h"
#include "base/text.h"
#include "base/text_win.h"

namespace tamsel {
namespace {

// The endpoint's friendly name (the key functiondiscoverykeys names
// PKEY_Device_FriendlyName).
constexpr PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

std::string friendlyName(IMMDevice* device) {
    Released<IPropertyStore> store;
    // A device whose property store cannot be opened gets an empty name rather than being dropped
    // from the list.
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store.p)) || !store.p) return {};
    PROPVARIANT value;
    PropVariantInit(&value);
    std::string name;
    // Only a wide-string value is used. PropVariantClear afterwards frees whatever GetValue
    // allocated, whatever its type.
    if (SUCCEEDED(store.p->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
        name = wideToUtf8(value.pwszVal);
    PropVariantClear(&value);
    return name;
}

}  // namespace

std::string audioInputs() {
    nlohmann::json list = nlohmann::json::array();
    CallComScope com;
    Released<IMMDeviceEnumerator> enumerator;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator.p))) &&
        enumerator.p) {
        // Stays empty when there is no default console capture device, and then no entry is marked
        // default.
        std::wstring defaultId;
        {
            Released<IMMDevice> device;
            CoTaskString id;
            if (SUCCEEDED(enumerator.p->GetDefaultAudioEndpoint(eCapture, eConsole, &device.p)) && device.p &&
                SUCCEEDED(device.p->GetId(&id.s)) && id.s)
                defaultId = id.s;
        }
        Released<IMMDeviceCollection> all;
        UINT count = 0;
        if (SUCCEEDED(enumerator.p->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &all.p)) && all.p &&
            SUCCEEDED(all.p->GetCount(&count))) {
            for (UINT i = 0; i < count; ++i) {
                Released<IMMDevice> device;
                CoTaskString id;
                // An endpoint whose item or id cannot be read is skipped. An enumerator that
                // cannot be created leaves the answer as "[]".
                if (FAILED(all.p->Item(i, &device.p)) || !device.p || FAILED(device.p->GetId(&id.s)) || !id.s)
                    continue;
                list.push_back({{"id", wideToUtf8(id.s)},
                                {"name", friendlyName(device.p)},
                                {"default", !defaultId.empty() && defaultId == id.s}});
            }
        }
    }
    return dumpCompact(list);
}

std::string audioOutputs() {
    // waveOut devices are numbered 0 to count-1, and these numbers become the ids that spk_device
    // stores and speakerDeviceFromSetting reads back.
    return playbackDeviceList(waveOutGetNumDevs(), [](unsigned i) -> std::optional<std::string> {
        WAVEOUTCAPSW caps{};
        if (waveOutGetDevCapsW(i, &caps, sizeof(caps)) != MMSYSERR_NOERROR) return std::nullopt;
        return wideToUtf8(caps.szPname);
    });
}

}  // namespace tamsel
