#pragma once
// The user's own folders by the names people call them (Desktop, Documents,
// Downloads, Music, Pictures, Videos), so a line the user hears can say "on
// your Desktop" where the path would read out a profile folder.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/seam.h"

namespace tamsel {

struct UserFolder {
    std::string name;   // "Desktop"
    std::wstring path;  // "C:\Users\ana\Desktop"
};
using UserFolderList = std::function<std::vector<UserFolder>()>;

// This machine's: the six known folders the system reports (Windows); none on
// the host build. A folder the system cannot tell is left out.
std::vector<UserFolder> platformUserFolders();
// The folders the spoken lines use; a test installs a profile of its own.
Seam<UserFolderList>& userFoldersSeam();

// A path inside one of the user's folders: the folder's name and what lies
// below it ("Taxes\2024", empty for the folder itself).
struct InUserFolder {
    std::string folder;
    std::string below;
};
// Only a plain path is named this way: a drive-letter path, slashes either
// way, whose part below the folder holds no "." or ".." step, no name the
// system would trim (trailing dots or blanks), no colon and no control
// byte. Anything else (a relative, device or share form) is none, and its
// reader hears the path whole.
std::optional<InUserFolder> inUserFolder(std::string_view utf8Path);

// A path as the user hears it: "report.pdf on your Desktop", "Taxes\2024 in
// your Documents", "your Downloads", or the path itself when it lies in none
// of the user's folders.
std::string pathInWords(std::string_view utf8Path);
// "on your Desktop", "in your Documents".
std::string userFolderInWords(const std::string& folder);

}  // namespace tamsel
