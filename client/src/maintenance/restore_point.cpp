/*
 * Platform-independent part of restore points. It builds the point's description, runs the
 * begin/end pair through an injected SetRestorePoint, and words the "restoreStatus" reply.
 */
#include "maintenance/restore_point.h"

#include "base/text.h"

namespace tamsel {

std::u16string restorePointDescription(std::string_view utf8Reason) {
    return cutToCapacity(u"Tamsel: " + utf8ToUtf16(utf8Reason), kRestoreDescriptionCapacity);
}

// Example: the begin call replies ok with status 0 and sequence 42; the end call then sends
// kEndSystemChange with sequence 42. An empty set, or any failure of either call, gives 0.
std::int32_t restorePoint(std::string_view utf8Reason, const SetRestorePoint& set) {
    if (!set) return 0;
    RestorePointRequest request;
    request.description = restorePointDescription(utf8Reason);
    RestorePointReply begun = set(request);
    if (!begun.ok || begun.status != 0) return 0;
    request.eventType = kEndSystemChange;
    request.sequence = begun.sequence;
    RestorePointReply ended = set(request);
    return ended.ok && ended.status == 0 ? 1 : 0;
}

// An unsupported edition is reported ahead of a disabled service; "available" is true only when
// neither reason applies.
std::string restoreStatusJson(bool restoreSupported, bool shadowCopyServiceDisabled) {
    std::string_view reason = !restoreSupported ? kRestoreUnsupported
                              : shadowCopyServiceDisabled ? kRestoreProtectionOff
                                                          : std::string_view();
    return dumpCompact(nlohmann::json{{"available", reason.empty()}, {"reason", reason}});
}

}  // namespace tamsel
