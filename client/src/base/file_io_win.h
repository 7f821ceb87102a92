#pragma once
#include <optional>
#include <string>

#include <windows.h>

#include "base/file_io.h"

namespace tamsel {

// The final name of what an open handle refers to, in drive-letter form
// ("C:\\..."; "\\\\server\\share\\..." for a share; the system's own form when
// it has no drive letter); nullopt when the system cannot tell.
std::optional<std::wstring> finalPathOfHandle(HANDLE handle);

}  // namespace tamsel
