/*
 * Text helpers for backslash paths. Trimming never shortens a path below three characters, so
 * "C:\" stays whole, and comparisons fold case through equalsNoCase.
 */
#include "base/windows_path.h"

#include "base/case_fold.h"

namespace tamsel {

std::wstring withBackslashes(std::wstring_view path) {
    std::wstring out(path);
    for (auto& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

std::wstring_view trimTrailingSeparators(std::wstring_view path) {
    while (path.size() > 3 && path.back() == L'\\') path.remove_suffix(1);
    return path;
}

std::wstring_view parentOf(std::wstring_view path) {
    path = trimTrailingSeparators(path);
    std::size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring_view::npos) return {};
    // A cut at index 2 is the root's own backslash, so "C:\a" gives "C:\" rather than "C:".
    return path.substr(0, cut == 2 ? 3 : cut);
}

bool samePath(std::wstring_view a, std::wstring_view b) {
    return equalsNoCase(trimTrailingSeparators(a), trimTrailingSeparators(b));
}

bool pathIsUnder(std::wstring_view path, std::wstring_view folder) {
    folder = trimTrailingSeparators(folder);
    path = trimTrailingSeparators(path);
    if (folder.empty() || path.size() < folder.size()) return false;
    // The rule lowers unit by unit, so a prefix compares on its own.
    if (!equalsNoCase(path.substr(0, folder.size()), folder)) return false;
    // Only whole components count: "C:\ab" is not under "C:\a" because the next character is no
    // backslash. A folder that still ends in one, a drive root, holds any path with its prefix.
    return path.size() == folder.size() || path[folder.size()] == L'\\' || folder.back() == L'\\';
}

}  // namespace tamsel
