/*
 * Asks the system for the six known user folders and pairs each with its spoken name. A folder
 * whose path comes back empty is left out, so the list can be shorter than six.
 */
#include <windows.h>
#include <shlobj.h>

#include "base/known_folder_win.h"
#include "base/user_folders.h"

namespace tamsel {

std::vector<UserFolder> platformUserFolders() {
    static const std::pair<const char*, const KNOWNFOLDERID*> folders[] = {
        {"Desktop", &FOLDERID_Desktop},   {"Documents", &FOLDERID_Documents}, {"Downloads", &FOLDERID_Downloads},
        {"Music", &FOLDERID_Music},       {"Pictures", &FOLDERID_Pictures},   {"Videos", &FOLDERID_Videos},
    };
    std::vector<UserFolder> out;
    for (const auto& [name, id] : folders) {
        std::wstring path = knownFolderPath(*id);
        if (!path.empty()) out.push_back({name, std::move(path)});
    }
    return out;
}

}  // namespace tamsel
