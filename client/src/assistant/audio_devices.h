#pragma once
// The page's lists of microphones and playback devices, for the settings
// mic_device and spk_device, and the diagnostics report it sends.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

struct AssistantClient;

// JSON array of {"default","id","name"}, one per active capture endpoint;
// "[]" when none can be listed. Safe on any thread, whatever its apartment.
std::string audioInputs();
// JSON array of {"id","name"}, one per playback device that reports itself;
// a device that does not is left out and the others keep their numbers.
std::string audioOutputs();
// The list audioOutputs answers, from the number of devices and each
// device's name (nullopt when it does not report itself).
std::string playbackDeviceList(unsigned count, const std::function<std::optional<std::string>(unsigned)>& nameOf);

// 0 sent and acknowledged, 1 nothing to send, 2 the service did not confirm.
int sendDiag(std::string_view report);
// The same through a given client (tests point it at the fake service); its
// time-outs are shortened first, since the caller holds the bridge worker.
int sendDiagWith(const std::shared_ptr<AssistantClient>& client, std::string_view report);

}  // namespace tamsel
