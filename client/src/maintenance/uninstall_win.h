#pragma once
#include "maintenance/uninstall.h"

namespace tamsel {

// The registry behind EnumerateUninstallSource: the subkeys of one source's
// Uninstall key in the registry's order, their values read on demand.
void enumUninstallEntries(UninstallSource source, const UninstallEntryVisitor& onEntry);

}  // namespace tamsel
