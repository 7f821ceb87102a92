/*
 * Decides from text, plus a canonicalizer the caller supplies, whether a path may be deleted or
 * emptied. rawPathRefusal rejects empty, device, share, wildcard, relative and stream forms
 * without touching the file system. checkCommon runs it on the raw text, canonicalizes once and
 * runs it again on the result. It then refuses long paths, drive roots, anything in a protected
 * tree, and exact protected places. checkFolderToEmpty adds the stricter folder rules on top of
 * that.
 */
#include "maintenance/delete_guard.h"

#include <algorithm>

#include "base/file_io.h"
#include "base/text.h"
#include "base/windows_path.h"

namespace tamsel {

namespace {

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Matches "C:" and "C:\" only; "C:\x" is not a root.
bool isDriveRoot(std::wstring_view path) {
    return (path.size() == 2 || (path.size() == 3 && path[2] == L'\\')) && isLetter(path[0]) &&
           path[1] == L':';
}

// The checks both kinds share, on the raw text and then on the canonical one.
CheckedPath checkCommon(const std::wstring& raw, const ProtectedPlaces& places, const Canonicalize& canonicalize) {
    CheckedPath out;
    out.refusal = rawPathRefusal(raw);
    if (out.refusal != PathRefusal::none) return out;
    // A missing canonicalizer is treated like a path that could not be resolved.
    std::optional<std::wstring> canonical = canonicalize ? canonicalize(raw) : std::nullopt;
    if (!canonical || canonical->empty()) {
        out.refusal = PathRefusal::unresolved;
        return out;
    }
    // Trailing separators are dropped so that "C:\Temp\" and "C:\Temp" compare alike against
    // protected entries.
    out.path = std::wstring(trimTrailingSeparators(*canonical));
    // The canonical form is checked again, because resolving can produce a share or device form
    // that the raw text did not show.
    out.refusal = rawPathRefusal(out.path);
    if (out.refusal != PathRefusal::none) return out;
    if (out.path.size() >= 260) {
        out.refusal = PathRefusal::tooLong;
    } else if (isDriveRoot(out.path)) {
        out.refusal = PathRefusal::driveRoot;
    } else {
        for (const auto& tree : places.trees)
            if (!tree.empty() && pathIsUnder(out.path, tree)) out.refusal = PathRefusal::protectedPlace;
        for (const auto& place : places.places)
            if (!place.empty() && samePath(out.path, place)) out.refusal = PathRefusal::protectedPlace;
    }
    return out;
}

}  // namespace

PathRefusal rawPathRefusal(std::wstring_view rawView) {
    if (rawView.empty()) return PathRefusal::empty;
    // Forward slashes are turned into backslashes first, so "//server/x" is caught as a share.
    std::wstring raw = withBackslashes(rawView);
    if (raw.find(L'\0') != std::wstring::npos) return PathRefusal::deviceForm;
    if (raw.rfind(L"\\\\?\\", 0) == 0 || raw.rfind(L"\\\\.\\", 0) == 0 || raw.rfind(L"\\??\\", 0) == 0)
        return PathRefusal::deviceForm;
    // This test comes after the device prefixes, because "\\?\" also begins with two backslashes.
    if (raw.rfind(L"\\\\", 0) == 0) return PathRefusal::share;
    if (raw.find_first_of(L"*?") != std::wstring::npos) return PathRefusal::wildcard;
    // Anything not starting with a letter, a colon and a backslash is relative, except a bare
    // "X:", which is reported as a drive root.
    if (raw.size() < 3 || !isLetter(raw[0]) || raw[1] != L':' || raw[2] != L'\\') {
        return raw.size() == 2 && isLetter(raw[0]) && raw[1] == L':' ? PathRefusal::driveRoot
                                                                      : PathRefusal::relative;
    }
    // A colon after the drive names a stream or a device, never a plain file.
    if (raw.find(L':', 2) != std::wstring::npos) return PathRefusal::deviceForm;
    // Each component after "X:\" is passed to isDeviceName on its own. For example,
    // "C:\dir\NUL.txt" tests "dir" and then "NUL.txt".
    for (std::size_t start = 3; start < raw.size();) {
        std::size_t end = std::min(raw.find(L'\\', start), raw.size());
        if (isDeviceName(wideTextToUtf8(std::wstring_view(raw).substr(start, end - start))))
            return PathRefusal::deviceForm;
        start = end + 1;
    }
    return PathRefusal::none;
}

bool isPagePath(std::string_view utf8) { return rawPathRefusal(utf8ToWideText(utf8)) == PathRefusal::none; }

CheckedPath checkFileForDeletion(const std::wstring& raw, const ProtectedPlaces& places,
                                 const Canonicalize& canonicalize) {
    return checkCommon(raw, places, canonicalize);
}

CheckedPath checkFolderToEmpty(const std::wstring& raw, const ProtectedPlaces& places,
                               const Canonicalize& canonicalize) {
    CheckedPath out = checkCommon(raw, places, canonicalize);
    if (!out.ok()) return out;
    // A folder that holds a protected place is refused too, so emptying it cannot reach that
    // place.
    for (const auto& place : places.places)
        if (!place.empty() && pathIsUnder(place, out.path)) out.refusal = PathRefusal::protectedPlace;
    for (const auto& folder : places.userFolders)
        if (!folder.empty() && (pathIsUnder(out.path, folder) || pathIsUnder(folder, out.path)))
            out.refusal = PathRefusal::protectedPlace;
    // A folder whose parent is a profiles folder is some user's profile root, so it is refused.
    std::wstring_view parent = parentOf(out.path);
    for (const auto& profiles : places.profileParents)
        if (!profiles.empty() && !parent.empty() && samePath(parent, profiles))
            out.refusal = PathRefusal::protectedPlace;
    return out;
}

}  // namespace tamsel
