#include "base/app_data.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "base/log.h"
#include "base/text.h"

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
        std::lock_guard lock(seams().mutex);
        provider = seams().folder;
    }
    std::filesystem::path folder = provider ? provider() : platformAppDataFolder();
    if (folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder / pathFromUtf8(fileName);
}

namespace {

// wantArray picks the kind of value the file must hold; anything else reads as
// the empty value of that kind.
nlohmann::json readOnce(const std::filesystem::path& path, bool wantArray, JsonFileState& state) {
    const nlohmann::json empty = wantArray ? nlohmann::json::array() : nlohmann::json::object();
    state = JsonFileState::Missing;
    if (path.empty()) return empty;
    // Only a clear "not found" means there is no file: any other failure to
    // look (a sharing clash while another writer replaces it, access denied)
    // must not be taken for a first start, or the caller would write defaults
    // over the user's data.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return empty;
    std::string bytes;
    if (ec || !std::filesystem::is_regular_file(status) || !readWholeFile(path, bytes)) {
        state = JsonFileState::Unreadable;
        return empty;
    }
    nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded()) {
        state = JsonFileState::Damaged;
        return empty;
    }
    if (wantArray ? !value.is_array() : !value.is_object()) {
        state = JsonFileState::Foreign;
        return empty;
    }
    state = wantArray ? JsonFileState::Array : JsonFileState::Object;
    return value;
}

nlohmann::json readWithRetries(const std::filesystem::path& path, bool wantArray, JsonFileState& state) {
    // A file that cannot be opened is most often one another writer is
    // replacing at this very moment; that clash is short (longer only when the
    // writer is descheduled mid-replace on a busy machine), while taking
    // defaults for it would loosen the user's settings for a whole task. Try
    // again for up to a second before calling the file unreadable.
    nlohmann::json value = readOnce(path, wantArray, state);
    for (int attempt = 0; attempt < 100 && state == JsonFileState::Unreadable; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        value = readOnce(path, wantArray, state);
    }
    return value;
}

// Moves a file that holds something else than the kind about to be written
// aside, then writes text atomically.
bool replaceFile(const std::filesystem::path& path, bool wantArray, std::string_view text) {
    if (path.empty()) {
        logEvent("state files", "a save was refused: there is no data folder");
        return false;
    }
    JsonFileState state;
    readWithRetries(path, wantArray, state);
    if (state == JsonFileState::Damaged || state == JsonFileState::Foreign) moveAside(path);
    if (writeFileAtomic(path, text)) return true;
    // The name only: the folder holds the user's name.
    logEvent("state files", "could not write " + pathToUtf8(path.filename()) + "; the old content stays");
    return false;
}

}  // namespace

nlohmann::json readJsonObjectFile(const std::filesystem::path& path, JsonFileState& state) {
    return readWithRetries(path, false, state);
}

nlohmann::json readJsonArrayFile(const std::filesystem::path& path, JsonFileState& state) {
    return readWithRetries(path, true, state);
}

nlohmann::json loadJsonFile(const std::filesystem::path& path) {
    JsonFileState state;
    return readJsonObjectFile(path, state);
}

bool saveJsonFile(const std::filesystem::path& path, const nlohmann::json& value) {
    return replaceFile(path, false, dumpFileText(value));
}

bool saveJsonArrayFile(const std::filesystem::path& path, const nlohmann::json& value) {
    return replaceFile(path, true, dumpCompact(value));
}


}  // namespace tamsel
