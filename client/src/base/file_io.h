#pragma once
// The small platform seam under every state file. Paths are
// std::filesystem::path; build them from UTF-8 with pathFromUtf8 so the same
// name means the same file on both builds.
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

// Reads the whole file. False when it does not exist or cannot be read.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes);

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
