#pragma once
// The one guard in front of every deletion the program makes.
//
// A path that comes from outside (the page, a plan, an environment variable, a
// directory listing) is checked in its raw form, made canonical exactly once
// (links, 8.3 short names, "..", case and separators resolved by the file
// system), checked again in canonical form, and the canonical path is the one
// that is then deleted or emptied. Protected places come from known folders,
// never from environment variables.
//
// Everything that deletes files goes through guardFileForDeletion or
// guardFolderToEmpty, and through shellDeleteFiles when the shell deletes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/windows_path.h"

namespace tamsel {

enum class PathRefusal {
    none,
    empty,
    deviceForm,     // \\?\, \\.\, \??\, alternate data streams, device names (CON, NUL, COM1...)
    share,          // UNC paths and administrative shares
    wildcard,       // * or ?: the shell would expand them
    relative,       // not of the form X:\...
    unresolved,     // could not be opened and made canonical
    tooLong,        // canonical form of 260 characters or more
    driveRoot,
    protectedPlace,
};

struct ProtectedPlaces {
    // Never touched, nor anything under them: system and program folders.
    std::vector<std::wstring> trees;
    // Never deleted or emptied as a whole (nor any folder above them), though
    // what they hold may be: the Windows folder, ProgramData, the profiles
    // folder, profile roots.
    std::vector<std::wstring> places;
    // A folder directly inside one of these is some user's profile root.
    std::vector<std::wstring> profileParents;
    // The user's own folders (Documents, Pictures, Music, Videos, Desktop,
    // Downloads): files in them may be deleted one by one, but no folder that
    // is one, holds one or lies in one is emptied as a cache.
    std::vector<std::wstring> userFolders;
};

// The canonical drive-letter form of an existing path, or nothing.
using Canonicalize = std::function<std::optional<std::wstring>(const std::wstring& raw)>;

struct CheckedPath {
    std::wstring path;  // canonical: the only form that may be used afterwards
    PathRefusal refusal = PathRefusal::unresolved;
    bool ok() const { return refusal == PathRefusal::none; }
};

// Refusals decided on the raw text alone, before touching the file system.
PathRefusal rawPathRefusal(std::wstring_view raw);

// Whether a path the page sent may be listed, sized, shown or opened at all,
// read-only or not: a drive-letter path ("C:\" included) that passes the raw
// refusals. A share would make the system connect to its server with the
// user's credentials; a device or \\?\ form reaches past the drives.
bool isPagePath(std::string_view utf8);

// A file the user chose to delete.
CheckedPath checkFileForDeletion(const std::wstring& raw, const ProtectedPlaces& places,
                                 const Canonicalize& canonicalize);
// A folder whose contents are about to be deleted (a cleanup root): refused
// when it is a drive root, a protected place, a folder above one, a profile
// root, lies in a protected tree, or is, holds or lies in a user folder.
CheckedPath checkFolderToEmpty(const std::wstring& raw, const ProtectedPlaces& places,
                               const Canonicalize& canonicalize);

}  // namespace tamsel
