#pragma once
// What the uninstaller's files share inside the maintenance folder: the
// small readings of names, paths and Run commands that the list, the
// leftovers and the purge all make.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/startup.h"
#include "maintenance/walk.h"

namespace tamsel::uninstall_rules {

bool isBlank(wchar_t c);
// Names, paths and commands from the registry, shown on one line.
std::string shownText(const std::wstring& text);
std::vector<std::wstring_view> splitKeyPath(std::wstring_view path);
std::optional<std::wstring> canonicalFolder(const std::wstring& path, const Canonicalize& canonicalize);
// The Run key of a startup source, as the reply shows registry paths.
std::wstring runKeyDisplay(std::string_view source);
bool hasDotComponent(std::wstring_view path);
// The program a Run command starts, as a drive path whose text says where
// it lies ("..", a share or a device would not), or "".
std::wstring runProgram(const std::string& command, const ExpandEnvironment& expand);
bool underAny(std::wstring_view path, const std::vector<std::wstring>& folders);

}  // namespace tamsel::uninstall_rules
