#pragma once
// The system drive's size, the list of drives, and a program's icon for the
// page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

struct DriveSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
};

struct DriveRow {
    std::string path;   // "C:"
    std::string label;  // UTF-8, may be empty
    DriveSpace space;   // zeros when unreadable
};

// {"freeGB":F,"totalGB":T}, or nulls when the drive could not be read.
std::string formatDiskFree(const std::optional<DriveSpace>& space);
// [{"freeGB":..,"label":..,"path":..,"totalGB":..},...]
std::string formatDriveList(const std::vector<DriveRow>& drives);

// Page commands; "" on the host build.
std::string getDiskFree();
std::string listDrives();
std::string appIcon(const std::string& path);

}  // namespace tamsel
