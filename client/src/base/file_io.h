#pragma once
// The small platform seam under every state file. Paths are
// std::filesystem::path; build them from UTF-8 with pathFromUtf8 so the same
// name means the same file on both builds.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

// Reads the whole file. False when it does not exist or cannot be read.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes);

// The path an existing file or folder has once every link on the way is
// resolved, as the file system names it; nullopt when it cannot be opened.
std::optional<std::filesystem::path> finalPathOf(const std::filesystem::path& path);

// Reads a plain file only when the file actually opened lies inside
// finalFolder (a finalPathOf result). The check is made on the open handle,
// so a link that leads out of the folder, or one put there after a check, is
// refused. False for anything refused or unreadable.
bool readFileInside(const std::filesystem::path& finalFolder, const std::filesystem::path& path, std::string& bytes);

// Whether path lies strictly below folder, comparing whole components.
bool isStrictlyInside(const std::filesystem::path& folder, const std::filesystem::path& path);

// Whether one path segment names a device that Windows opens in any folder,
// with or without an extension (CON, NUL, COM1, LPT2.txt...).
bool isDeviceName(std::string_view segment);

// Replaces the file's content so that a reader, or the next start after a
// crash or power loss, sees either the old bytes or the new ones: the bytes go
// to a temporary file of this writer's own in the same folder
// ("<name>.<pid>-<n>.tmp"), are flushed, and the temporary file is
// then renamed over the target (write-through on Windows). False on any
// failure, with the old file untouched and the temporary file removed.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Renames a damaged file to "<name>.bad" (replacing an older one) so that the
// write that follows does not destroy what the user may still recover.
bool moveAside(const std::filesystem::path& path);

}  // namespace tamsel
