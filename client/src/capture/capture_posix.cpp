#include "capture/capture.h"

namespace tamsel {

// The host build has no screen to take; tests install a fake source.
CapturePort platformCapturePort() {
    return {[] { return false; }, [](ScreenPoint, CaptureResult&) { return false; }};
}

bool copyScreenAreaWithoutCurtained(const ScreenRect&, std::vector<std::uint8_t>&) { return false; }

}  // namespace tamsel
