#pragma once
// A stable identifier of this PC, sent with every service request as
// "device_id": the machine GUID, a hyphen, and drive C:'s volume serial.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

// Computed on the first call (one thread computes, others wait) and kept for
// the rest of the run.
std::string assistantDeviceId();

// The platform's computation: the registry's MachineGuid and C:'s serial on
// Windows; /etc/machine-id and the root file system's id on the host build.
std::string computeDeviceId();

// guid: the value's UTF-16 characters exactly as the registry returned them
// (bounded by the size it reported; a terminating NUL may or may not be
// there), or nullopt when it could not be read. Each character up to the
// first NUL gives its low 8 bits. The serial, when there is one, follows
// after a hyphen in decimal.
std::string formatDeviceId(std::optional<std::u16string_view> guid,
                           std::optional<std::uint32_t> volumeSerial);

}  // namespace tamsel
