/*
 * Provides scoped test folders and simple file helpers. TempDir builds a name from a random
 * number, a steady-clock tick count and a counter shared by the process, so that concurrent tests
 * and programs get distinct folders. ScopedAppData and AppDataFolderOverride install a provider
 * that returns a fixed path, and reset it to an empty provider on destruction.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#include "base/app_data.h"

namespace tamsel::test {

TempDir::TempDir() {
    // The counter is atomic, so TempDirs constructed on different threads still get distinct
    // numbers.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("tamsel-test-" + std::to_string(rd()) + "-" + std::to_string(stamp) + "-" +
             std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedAppData::ScopedAppData() {
    // The path is copied into the lambda, so the provider never refers back to this object.
    auto folder = dir_.path();
    setAppDataFolderProvider([folder] { return folder; });
}

ScopedAppData::~ScopedAppData() { setAppDataFolderProvider({}); }

AppDataFolderOverride::AppDataFolderOverride(std::filesystem::path folder) {
    setAppDataFolderProvider([folder = std::move(folder)] { return folder; });
}

AppDataFolderOverride::~AppDataFolderOverride() { setAppDataFolderProvider({}); }

bool hasTemporaryFiles(const std::filesystem::path& folder) {
    // This overload throws filesystem_error if the folder does not exist.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".tmp") return true;
    return false;
}

std::filesystem::path unwritableFolder(const TempDir& dir) {
    writeFileText(dir / "plain-file", "x");
    return dir / "plain-file" / "Tamsel";
}

std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFileText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace tamsel::test
