#pragma once
// The Windows side of screen capture, shared with the desktop tools: a GDI
// copy of a screen area and the JPEG encoder.
#include <cstdint>
#include <vector>

#include "capture/capture.h"

namespace tamsel {

// Copies a screen area (virtual-screen pixels) as top-down 32-bit BGRA rows
// of area.width() * 4 bytes. The mouse cursor is not drawn into it.
bool copyScreenBgra(const ScreenRect& area, std::vector<std::uint8_t>& bgra);

// The picture captureScreenAt encodes, as it is before encoding: the monitor
// nearest the point (out.monitorRect is set to it) copied into bgra, with the
// windows the curtains took off kept out of it.
bool copyMonitorPicture(ScreenPoint at, CaptureResult& out, std::vector<std::uint8_t>& bgra);

// Encodes a top-down 32-bit BGRA bitmap, scaled to outW x outH by area
// averaging, as a JPEG of quality 0.85. COM initialised on the caller.
bool captureJpegEncode(const std::uint8_t* bgra, std::int32_t width, std::int32_t height, std::uint32_t stride,
                       std::uint32_t outW, std::uint32_t outH, std::vector<std::uint8_t>& out);

}  // namespace tamsel
