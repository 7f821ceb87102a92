#pragma once
// System Restore points before automated changes, and whether this Windows can
// make them. The restore library is looked up at run time: editions without
// System Restore lack it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tamsel {

constexpr std::int32_t kBeginSystemChange = 100;
constexpr std::int32_t kEndSystemChange = 101;
constexpr std::int32_t kModifySettings = 12;
constexpr std::size_t kRestoreDescriptionCapacity = 256;  // characters, the terminating zero included

struct RestorePointRequest {
    std::int32_t eventType = kBeginSystemChange;
    std::int32_t pointType = kModifySettings;
    std::int64_t sequence = 0;
    std::u16string description;  // fits the capacity with its terminating zero
};
struct RestorePointReply {
    bool ok = false;           // the call returned TRUE
    std::uint32_t status = 1;  // ERROR_SUCCESS is 0
    std::int64_t sequence = 0;
};
// SRSetRestorePointW; empty when the library or the function is missing.
using SetRestorePoint = std::function<RestorePointReply(const RestorePointRequest&)>;

// "Tamsel: " and the reason, cut to the capacity without splitting a
// surrogate pair.
std::u16string restorePointDescription(std::string_view utf8Reason);
// Opens the point and closes it again with its sequence number: 1 when both
// calls succeeded, else 0.
std::int32_t restorePoint(std::string_view utf8Reason, const SetRestorePoint& set);

constexpr std::string_view kRestoreUnsupported = "This edition of Windows doesn't support System Restore.";
constexpr std::string_view kRestoreProtectionOff =
    "System Protection is turned off, so Tamsel can't create a restore point before automated changes. Turn it on "
    "in System Properties > System Protection.";
// The "restoreStatus" reply.
std::string restoreStatusJson(bool restoreSupported, bool shadowCopyServiceDisabled);

// --- The page commands (restore_point_win.cpp; not built on the host) -------

std::int32_t restorePoint(std::string_view utf8Reason);
std::string restoreStatus();

}  // namespace tamsel
