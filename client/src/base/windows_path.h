#pragma once
// Windows paths as text ("C:\folder\name"), compared by the case rule of
// case_fold.h: the helpers the deletion guard, the uninstaller and the scans
// share. Nothing here touches the file system.
#include <string>
#include <string_view>

namespace tamsel {

// Forward slashes turned into backslashes.
std::wstring withBackslashes(std::wstring_view path);

// Without trailing backslashes, but never shorter than a drive root ("C:\").
std::wstring_view trimTrailingSeparators(std::wstring_view path);

// The folder holding path ("C:\" for "C:\a"); empty when there is none.
std::wstring_view parentOf(std::wstring_view path);

// The same path but for case and trailing backslashes.
bool samePath(std::wstring_view a, std::wstring_view b);

// Equal to folder or below it; case-insensitive, whole components only. An
// empty folder holds nothing.
bool pathIsUnder(std::wstring_view path, std::wstring_view folder);

}  // namespace tamsel
