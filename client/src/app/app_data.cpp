/*
 * Resolves file paths under the per-user application folder and reads and writes JSON object files
 * there; the folder and the clock can be swapped through function seams held behind one mutex.
 * readJsonObjectFile sorts a file into missing, unreadable, damaged, foreign or object, and hands
 * back an object in every case. saveJsonFile uses that sorting to move a damaged or non-object
 * file aside before it writes atomically.
 */
#include "app/app_data.h"

#include <chrono>
#include <mutex>
#include <system_error>

#include "app/file_io.h"
#include "app/text.h"

namespace tamsel {
namespace {

// Process-wide overrides; an empty function means the platform folder or the system clock is used.
struct Seams {
    std::mutex mutex;
    std::function<std::filesystem::path()> folder;
    std::function<std::int64_t()> clock;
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
    // The provider is copied under the lock and called outside it, so a provider that calls
    // setAppDataFolderProvider cannot deadlock on the non-recursive mutex.
    std::function<std::filesystem::path()> provider;
    {
        std::lock_guard lock(seams().mutex);
        provider = seams().folder;
    }
    std::filesystem::path folder = provider ? provider() : platformAppDataFolder();
    // An empty path is treated as missing when read and refused when saved.
    if (folder.empty()) return {};
    std::error_code ec;
    // A failure here is ignored and surfaces when the file is read or written.
    std::filesystem::create_directories(folder, ec);
    return folder / pathFromUtf8(fileName);
}

nlohmann::json readJsonObjectFile(const std::filesystem::path& path, JsonFileState& state) {
    // Set first, so that each early return reports Missing.
    state = JsonFileState::Missing;
    if (path.empty()) return nlohmann::json::object();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return nlohmann::json::object();
    std::string bytes;
    if (!readWholeFile(path, bytes)) {
        state = JsonFileState::Unreadable;
        return nlohmann::json::object();
    }
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded()) {
        state = JsonFileState::Damaged;
        return nlohmann::json::object();
    }
    if (!value.is_object()) {
        state = JsonFileState::Foreign;
        return nlohmann::json::object();
    }
    state = JsonFileState::Object;
    return value;
}

nlohmann::json loadJsonFile(const std::filesystem::path& path) {
    JsonFileState state;
    return readJsonObjectFile(path, state);
}

bool saveJsonFile(const std::filesystem::path& path, const nlohmann::json& value) {
    if (path.empty()) return false;
    JsonFileState state;
    // The file is read only to classify it; its content is thrown away.
    readJsonObjectFile(path, state);
    if (state == JsonFileState::Damaged || state == JsonFileState::Foreign) moveAside(path);
    return writeFileAtomic(path, dumpFileText(value));
}

std::int64_t nowUnixSeconds() {
    std::function<std::int64_t()> clock;
    {
        std::lock_guard lock(seams().mutex);
        clock = seams().clock;
    }
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void setClock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(seams().mutex);
    seams().clock = std::move(clock);
}

}  // namespace tamsel
