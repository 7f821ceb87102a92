/*
 * Names a drive-letter path by the user folder holding it and turns that into a spoken phrase.
 * inUserFolder turns slashes into backslashes and picks the longest matching folder from the
 * seam's list. It then collapses doubled backslashes in the rest of the path and refuses it unless
 * every step is plain. pathInWords builds on this and falls back to the path as given.
 */
#include "base/user_folders.h"

#include <algorithm>

#include "base/text.h"
#include "base/windows_path.h"

namespace tamsel {
namespace {

// A step the system would read as something else than the name it shows.
bool plainStep(std::wstring_view step) {
    // The steps "." and ".." end in a dot, so this same test rejects them.
    if (step.empty() || step.back() == L'.' || step.back() == L' ') return false;
    return std::none_of(step.begin(), step.end(), [](wchar_t c) { return c < 0x20 || c == 0x7f || c == L':'; });
}

bool plainBelow(std::wstring_view below) {
    while (!below.empty()) {
        // Each step runs to the next backslash; npos as the length makes the rest of the text the
        // last step.
        std::size_t cut = below.find(L'\\');
        if (!plainStep(below.substr(0, cut))) return false;
        if (cut == std::wstring_view::npos) break;
        below.remove_prefix(cut + 1);
    }
    return true;
}

bool driveLetterPath(std::wstring_view path) {
    return path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && path[2] == L'\\';
}

}  // namespace

Seam<UserFolderList>& userFoldersSeam() {
    static Seam<UserFolderList> seam{UserFolderList(platformUserFolders)};
    return seam;
}

std::optional<InUserFolder> inUserFolder(std::string_view utf8Path) {
    const std::wstring path = withBackslashes(utf8ToWideText(utf8Path));
    if (!driveLetterPath(path)) return std::nullopt;
    const std::wstring_view trimmed = trimTrailingSeparators(path);
    const UserFolderList list = userFoldersSeam().get();
    if (!list) return std::nullopt;
    // The deepest folder that holds the path names it: a Desktop kept inside
    // the profile's Documents is still the Desktop.
    const UserFolder* best = nullptr;
    std::size_t bestLength = 0;
    const std::vector<UserFolder> folders = list();
    for (const UserFolder& f : folders) {
        const std::wstring folder = withBackslashes(f.path);
        const std::wstring_view home = trimTrailingSeparators(folder);
        // Only a shorter folder is skipped, so of two of equal length the later one wins. Given
        // Documents and a Desktop inside it, the Desktop's longer path wins.
        if (!driveLetterPath(folder) || !pathIsUnder(trimmed, home) || home.size() < bestLength) continue;
        best = &f;
        bestLength = home.size();
    }
    if (!best) return std::nullopt;
    // The path lies under home, so bestLength never exceeds its size; min only keeps substr in
    // range.
    std::wstring_view below = trimmed.substr(std::min(trimmed.size(), bestLength));
    // Two backslashes in a row are one step to the system.
    std::wstring steps;
    // A backslash is kept only after a non-backslash, so leading and repeated ones vanish. For
    // example, "\Taxes\\2024\" becomes "Taxes\2024" once the trailing one is popped.
    for (wchar_t c : below)
        if (c != L'\\' || (!steps.empty() && steps.back() != L'\\')) steps.push_back(c);
    if (!steps.empty() && steps.back() == L'\\') steps.pop_back();
    if (!plainBelow(steps)) return std::nullopt;
    return InUserFolder{best->name, wideTextToUtf8(steps)};
}

std::string userFolderInWords(const std::string& folder) {
    return (folder == "Desktop" ? "on your " : "in your ") + folder;
}

std::string pathInWords(std::string_view utf8Path) {
    std::optional<InUserFolder> in = inUserFolder(utf8Path);
    if (!in) return std::string(utf8Path);
    // The path is the folder itself, for example "your Downloads".
    if (in->below.empty()) return "your " + in->folder;
    return in->below + " " + userFolderInWords(in->folder);
}

}  // namespace tamsel
