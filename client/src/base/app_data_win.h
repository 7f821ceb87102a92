#pragma once
#include <string>

namespace tamsel {

// Wide path of fileName in the roaming "Tamsel" folder, creating the folder;
// "" when the known folder cannot be found.
std::wstring appDataDir(const std::wstring& fileName);

}  // namespace tamsel
