/*
 * Windows side of restore points. srclient.dll is loaded from System32 for each request, and
 * SRSetRestorePointW is adapted to the SetRestorePoint call used by the portable logic. The start
 * type of the VSS service tells whether System Protection is switched off.
 */
#include <windows.h>
#include <srrestoreptapi.h>

#include <algorithm>
#include <vector>

#include "base/handles_win.h"
#include "maintenance/restore_point.h"

namespace tamsel {

namespace {

using SetRestorePointW = BOOL(WINAPI*)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);

// The library stays loaded for the length of one request.
struct RestoreLibrary {
    // LOAD_LIBRARY_SEARCH_SYSTEM32 restricts the search to the system folder. set stays null when
    // the library or the export is missing.
    UniqueModule module{LoadLibraryExW(L"srclient.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)};
    SetRestorePointW set = module ? reinterpret_cast<SetRestorePointW>(reinterpret_cast<void*>(
                                        GetProcAddress(module.get(), "SRSetRestorePointW")))
                                  : nullptr;
};

// Any failure to open the manager or the service, or to read its configuration, counts as "not
// disabled". The first QueryServiceConfigW call only reports the size it needs.
bool shadowCopyServiceDisabled() {
    bool disabled = false;
    UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    if (UniqueService service{OpenServiceW(manager.get(), L"VSS", SERVICE_QUERY_CONFIG)}) {
        DWORD needed = 0;
        QueryServiceConfigW(service.get(), nullptr, 0, &needed);
        if (needed != 0) {
            // Rounded up to whole 8-byte words so the configuration struct is suitably aligned:
            // needed 37 gives 5 words, 40 bytes.
            std::vector<std::uint64_t> buffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
            auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
            if (QueryServiceConfigW(service.get(), config, needed, &needed))
                disabled = config->dwStartType == SERVICE_DISABLED;
        }
    }
    return disabled;
}

}  // namespace

// The library object outlives both calls restorePoint makes, because the lambda uses it by
// reference. Without the function, the empty SetRestorePoint makes the result 0.
std::int32_t restorePoint(std::string_view utf8Reason) {
    RestoreLibrary library;
    if (!library.set) return restorePoint(utf8Reason, SetRestorePoint());
    return restorePoint(utf8Reason, [&](const RestorePointRequest& request) {
        RESTOREPOINTINFOW info{};
        info.dwEventType = static_cast<DWORD>(request.eventType);
        info.dwRestorePtType = static_cast<DWORD>(request.pointType);
        info.llSequenceNumber = request.sequence;
        // At most capacity minus one characters are copied and then terminated; the description
        // was already cut to fit by restorePointDescription.
        std::size_t n = std::min(request.description.size(), kRestoreDescriptionCapacity - 1);
        std::copy_n(request.description.begin(), n, info.szDescription);
        info.szDescription[n] = L'\0';
        STATEMGRSTATUS status{};
        RestorePointReply reply;
        reply.ok = library.set(&info, &status) != FALSE;
        reply.status = status.nStatus;
        reply.sequence = status.llSequenceNumber;
        return reply;
    });
}

std::string restoreStatus() {
    // VSS is only queried on editions that support restore points; otherwise its state does not
    // matter to the reply.
    bool supported = RestoreLibrary().set != nullptr;
    return restoreStatusJson(supported, supported && shadowCopyServiceDisabled());
}

}  // namespace tamsel
