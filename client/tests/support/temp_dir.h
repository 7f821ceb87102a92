#pragma once
// A fresh folder for one test, removed afterwards; on Windows it lives under
// %TEMP% of the test prefix.
#include <filesystem>
#include <string>

namespace tamsel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points the application-data stores at a TempDir for the scope's length.
class ScopedAppData {
public:
    ScopedAppData();
    ~ScopedAppData();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

private:
    TempDir dir_;
};

// Points the application-data stores at a given folder (or an empty path,
// meaning "no folder") for the scope's length; a failed assertion in between
// cannot leave later tests writing into a folder that no longer exists.
class AppDataFolderOverride {
public:
    explicit AppDataFolderOverride(std::filesystem::path folder);
    ~AppDataFolderOverride();
    AppDataFolderOverride(const AppDataFolderOverride&) = delete;
    AppDataFolderOverride& operator=(const AppDataFolderOverride&) = delete;
};

// True when a writer left a temporary file behind in the folder.
bool hasTemporaryFiles(const std::filesystem::path& folder);

// A folder path that can never be created (its parent is a file), so every
// write below it fails.
std::filesystem::path unwritableFolder(const TempDir& dir);

std::string readFileText(const std::filesystem::path& path);
void writeFileText(const std::filesystem::path& path, const std::string& text);

}  // namespace tamsel::test
