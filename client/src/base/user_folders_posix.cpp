#include "base/user_folders.h"

namespace tamsel {

// The host build has no profile of a Windows user: every path reads whole.
std::vector<UserFolder> platformUserFolders() { return {}; }

}  // namespace tamsel
