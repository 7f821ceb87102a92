#include "base/json_store.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/app_data.h"
#include "base/file_io.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"

namespace tamsel {
namespace {

nlohmann::json emptyValue(JsonKind kind) {
    return kind == JsonKind::Array ? nlohmann::json::array() : nlohmann::json::object();
}

// A read, and whether trying again soon may give another answer.
struct OneRead {
    JsonRead read;
    bool retry = false;
};

OneRead readOnce(const std::filesystem::path& path, JsonKind kind) {
    OneRead once{{emptyValue(kind), JsonFileState::Missing}};
    JsonRead& out = once.read;
    if (path.empty()) return once;
    // Only a clear "not found" means there is no file: any other failure to
    // look (a sharing clash while another writer replaces it, access denied)
    // must not be taken for a first start, or the caller would write defaults
    // over the user's data.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return once;
    std::string bytes;
    if (ec || !std::filesystem::is_regular_file(status) || !readWholeFile(path, bytes)) {
        out.state = JsonFileState::Unreadable;
        once.retry = true;
        return once;
    }
    // Nested deeper than any file of ours: no store can use it, and moving it
    // aside as damaged would lose what a newer or hand-made file holds. It is
    // left where it is, as a file that cannot be read.
    if (!jsonNestingWithin(bytes)) {
        out.state = JsonFileState::Unreadable;
        logEvent("state files", pathToUtf8(path.filename()) + " nests deeper than " +
                                    std::to_string(kJsonMaxNesting) + " levels; it is left as it is");
        return once;
    }
    nlohmann::json value = parseJson(bytes);
    if (value.is_discarded()) {
        out.state = JsonFileState::Damaged;
    } else if (kind == JsonKind::Array ? !value.is_array() : !value.is_object()) {
        out.state = JsonFileState::Foreign;
    } else {
        out.state = kind == JsonKind::Array ? JsonFileState::Array : JsonFileState::Object;
        out.value = std::move(value);
    }
    return once;
}

// One lock a file, for the whole of each change, so that two threads changing
// the same file both see their change kept.
std::mutex& fileLock(const std::filesystem::path& path) {
    static std::mutex guard;
    static std::map<std::filesystem::path, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    auto& entry = locks[path];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

// Every write that did not happen passes here with its reason, and leaves its
// line in the log.
StoreWrite refusedWrite(const std::filesystem::path& path, StoreWrite why) {
    if (path.empty()) {
        logEvent("state files", "a save was refused: there is no data folder");
    } else {
        // The name only: the folder holds the user's name.
        const std::string name = pathToUtf8(path.filename());
        logEvent("state files", why == StoreWrite::Unreadable
                                    ? "did not write " + name + ": it is there but could not be read"
                                    : "could not write " + name + "; the old content stays");
    }
    return why;
}

}  // namespace

bool storeWriteOk(StoreWrite result) { return result == StoreWrite::Saved || result == StoreWrite::Unchanged; }

JsonRead JsonStore::read() const {
    OneRead out = readOnce(path, kind);
    for (int attempt = 0; attempt < 100 && out.retry; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = readOnce(path, kind);
    }
    return std::move(out.read);
}

StoreWrite JsonStore::update(const JsonChange& change) const {
    if (path.empty()) return refusedWrite(path, StoreWrite::Failed);
    std::lock_guard lock(fileLock(path));
    JsonRead file = read();
    // A file that is there but could not be read may hold everything the user
    // has; writing now would replace it with what this change knows of.
    if (file.state == JsonFileState::Unreadable) return refusedWrite(path, StoreWrite::Unreadable);
    if (!change(file.value, file.state)) return StoreWrite::Unchanged;
    const std::string text =
        indent < 0 ? dumpCompact(file.value)
                   : file.value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    // What no longer parses is kept aside for the user to recover, never
    // destroyed by the write that follows.
    const bool damaged = file.state == JsonFileState::Damaged || file.state == JsonFileState::Foreign;
    if (damaged && !moveAside(path)) return refusedWrite(path, StoreWrite::Failed);
    if (!writeFileAtomic(path, text)) return refusedWrite(path, StoreWrite::Failed);
    return StoreWrite::Saved;
}

JsonStore appDataObjectStore(std::string_view fileName) {
    return {appDataPath(fileName), JsonKind::Object};
}

JsonStore appDataListStore(std::string_view fileName) {
    return {appDataPath(fileName), JsonKind::Array};
}

}  // namespace tamsel
