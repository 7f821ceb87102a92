/*
 * Feeds the portable watch replies with live Windows data: the startup list text and the snapshot
 * path under app data, or each present drive letter's type and space plus the inventory report,
 * returning the reply as compact JSON.
 */
#include <windows.h>

#include "base/app_data.h"
#include "base/text.h"
#include "maintenance/startup.h"
#include "maintenance/watch_win.h"
#include "sysinfo/inventory.h"

namespace tamsel {

std::vector<DriveSpace> currentDriveSpaces() {
    std::vector<DriveSpace> drives;
    const DWORD present = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(present & (1u << i))) continue;
        DriveSpace d;
        d.letter = static_cast<char>('A' + i);
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
        d.fixed = GetDriveTypeW(root) == DRIVE_FIXED;
        ULARGE_INTEGER available{}, total{};
        // Space is read only for fixed drives; a failed read leaves known false, so
        // watchDrivesReply skips that drive.
        if (d.fixed && GetDiskFreeSpaceExW(root, &available, &total, nullptr)) {
            d.known = true;
            d.freeBytes = available.QuadPart;
            d.totalBytes = total.QuadPart;
        }
        drives.push_back(d);
    }
    return drives;
}

std::string watchStartup() { return dumpCompact(watchStartupReply(startupList(), appDataPath(kStartupSnapshotFile))); }

std::string watchDrives(std::int64_t threshold) {
    return dumpCompact(watchDrivesReply(threshold, currentDriveSpaces(), pcReport()));
}

}  // namespace tamsel
