/*
 * Resolves file paths in the application-data folder. The folder comes from a replaceable provider
 * held under a mutex, or else from the platform.
 */
#include "base/app_data.h"

#include <mutex>
#include <system_error>

#include "base/file_io.h"

namespace tamsel {
namespace {

struct Seams {
    std::mutex mutex;
    std::function<std::filesystem::path()> folder;
};

Seams& seams() {
    static Seams s;
    return s;
}

}  // namespace

void setAppDataFolderProvider(std::function<std::filesystem::path()> provider) {
    std::lock_guard lock(seams().mutex);
    seams().folder = std::move(provider);
}

std::filesystem::path appDataPath(std::string_view fileName) {
    std::function<std::filesystem::path()> provider;
    {
        // The provider is copied under the lock and called after it is released, so a slow
        // provider never holds the mutex.
        std::lock_guard lock(seams().mutex);
        provider = seams().folder;
    }
    std::filesystem::path folder = provider ? provider() : platformAppDataFolder();
    if (folder.empty()) return {};
    // A failure to create the folder is ignored, and the path is still returned.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder / pathFromUtf8(fileName);
}

}  // namespace tamsel
