#include "assistant/audio_devices.h"

namespace tamsel {

// The host build has no sound devices to list.
std::string audioInputs() { return "[]"; }
std::string audioOutputs() { return "[]"; }

}  // namespace tamsel
