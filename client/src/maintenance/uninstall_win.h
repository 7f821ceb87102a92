#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "maintenance/uninstall.h"

namespace tamsel {

// The registry behind EnumerateUninstallSource: the subkeys of one source's
// Uninstall key in the registry's order, their values read on demand.
void enumUninstallEntries(UninstallSource source, const UninstallEntryVisitor& onEntry);

// The elevated step of a purge, run in the process that holds the rights.
// Any program of the user can start it with a request of its own, so it
// searches again for the request's program itself and deletes only the
// items of the request that search finds (elevatedPurgeWork); each other
// item is refused and logged, and a request holding a control character
// deletes nothing. Each is read again right before its delete: a folder
// written to since the user confirmed it (while the elevation prompt stood
// open, say), a key gone or a Run value holding another command is left as
// it is. 0 once the request was read, 1 when it could not be.
std::uint32_t runElevatedPurge(std::string_view request);

// How long the elevated step is waited for once it started.
constexpr std::uint32_t kElevatedPurgeWaitMs = 180000;

// What hands a request to the elevated step: this process when it already
// runs elevated, else this program started elevated with kElevatedPurgeSwitch
// and the request. A test puts a runner of its own in place; an empty one
// puts this one back.
using ElevatedPurgeRunner = std::function<void(const std::string& request)>;
void setElevatedPurgeRunner(ElevatedPurgeRunner runner);

}  // namespace tamsel
