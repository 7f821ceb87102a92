#pragma once
#include "maintenance/repair.h"

namespace tamsel {

// The "temp" repair: empties folder (after the cleanup-root guard, never
// entering a link) and reports what it did into the job's output.
int emptyTempFolder(const std::wstring& folder, const RepairSink& sink);

// Repairs through cmd.exe, streamed, each in a job object that a stop ends
// as a whole; "temp" empties the folder tempFolder names.
RepairRunner windowsRepairRunner(std::function<std::wstring()> tempFolder);

}  // namespace tamsel
