#pragma once
#include <windows.h>

#include <string>

namespace tamsel {

// SHGetKnownFolderPath with no flags and no token; "" when it fails.
std::wstring knownFolderPath(REFKNOWNFOLDERID folderId);

}  // namespace tamsel
