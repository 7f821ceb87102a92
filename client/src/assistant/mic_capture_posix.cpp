#include "assistant/mic_capture.h"

namespace tamsel {

// The host build has no sound device of its own; tests install a fake one.
std::optional<MicSource> platformOpenMic() { return std::nullopt; }

}  // namespace tamsel
