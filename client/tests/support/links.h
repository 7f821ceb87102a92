#pragma once
// Symbolic links for tests that plant them where the program walks, serves or
// deletes. On Windows a link is made with CreateSymbolicLinkW when the system
// makes one, else (Wine, whose CreateSymbolicLinkW makes nothing) as a Linux
// symbolic link, which Wine follows like a real one.
#include <filesystem>
#include <string>

namespace tamsel::test {

// A link at `link` to a folder or a file. Empty text when it worked, else why
// not, for the test to skip with.
std::string makeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target);
std::string makeFileLink(const std::filesystem::path& link, const std::filesystem::path& target);

// Removes a link made here, never what it points to.
void removeLink(const std::filesystem::path& link);

// Removes the link when the scope ends, before its folder is removed (the
// library's recursive removal loops on Wine's Linux links).
struct LinkRemover {
    std::filesystem::path link;
    ~LinkRemover() { removeLink(link); }
};

// The Linux path of a Windows path under Wine; "" elsewhere.
std::string unixPathOf(const std::filesystem::path& path);

// Whether the folder's listing reports the entry as a reparse point (Wine's
// GetFileAttributesW follows links).
bool isReparse(const std::filesystem::path& path);

}  // namespace tamsel::test
