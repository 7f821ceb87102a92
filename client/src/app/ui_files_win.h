#pragma once
// Where the interface files go at every start, and their writing.
#include <string>

namespace tamsel {

// The local application folder (platformLocalDataFolder); "" when there is
// none.
std::wstring localAppDataDir();
// Creates every folder along path (errors ignored).
void createFolderTree(const std::wstring& path);
// Writes every embedded interface file into folder, overwriting; false at the
// first file that cannot be opened or fully written.
bool writeUiFiles(const std::wstring& folder);

}  // namespace tamsel
