#pragma once
// The two checks behind the page's automation jobs: "watchStartup" (what was
// added to or removed from the startup list since the last look) and
// "watchDrives" (free space per fixed drive, drives low on space, disks that
// report a fault). Both replies are compact JSON, members sorted by key.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamsel {

inline constexpr const char* kStartupSnapshotFile = "startup_snapshot.json";

// {"added":[{"command","name"}],"first_run","removed":[name],"total"} for the
// startup list text listText, against the snapshot at snapshotPath, which is
// then replaced by the current entries (not when the path is empty or the list
// could not be read; a snapshot that is there but cannot be read now is left
// as it is, and the reply is that of a first look). An entry is its name and
// its command (the item's "command", else its "path"), kept as two strings
// ({"entries":[[name,command],...]}, sorted); a snapshot of "name|command"
// texts ({"keys":[...]}) written before is still read, once.
nlohmann::json watchStartupReply(const std::string& listText, const std::filesystem::path& snapshotPath);

// The page's threshold in percent: 1..90 as given, anything else 10.
std::int32_t lowSpaceThreshold(std::int64_t requested);

struct DriveSpace {
    char letter = 'C';
    bool fixed = false;  // a local hard drive; removable, network and optical drives are not
    bool known = false;  // the space could be read
    std::uint64_t freeBytes = 0;  // available to the user
    std::uint64_t totalBytes = 0;
};

// {"drives":[{"drive","free_gb","free_pct","total_gb"}],"failing":[{"model","status"}],
//  "low_space":[drive]}: fixed drives with a known, non-zero size in the
// order given; failing disks from the inventory report's "disks" records.
nlohmann::json watchDrivesReply(std::int64_t requestedThreshold, const std::vector<DriveSpace>& drives,
                                const std::string& inventoryReport);


// Page commands (Windows; the host build answers "").
std::string watchStartup();
std::string watchDrives(std::int64_t threshold);

}  // namespace tamsel
