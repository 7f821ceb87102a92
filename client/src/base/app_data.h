#pragma once
// The roaming application-data folder ("Tamsel" under the user's roaming
// AppData) and the JSON state files kept in it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamsel {

// The folder itself, from the platform (the roaming known folder + "\Tamsel" on
// Windows; $TAMSEL_DATA_DIR on the host build); empty when it cannot be found.
std::filesystem::path platformAppDataFolder();

// Tests and tools point the stores at another folder; an empty function
// restores the platform folder.
void setAppDataFolderProvider(std::function<std::filesystem::path()> provider);

// The path of fileName in the folder, creating the folder when it is missing;
// empty when there is no folder.
std::filesystem::path appDataPath(std::string_view fileName);

enum class JsonFileState {
    Missing,     // no such file
    Object,      // parsed as exactly one JSON object
    Array,       // parsed as exactly one JSON array (the list files)
    Foreign,     // parsed, but not the kind of value the file holds
    Damaged,     // exists but is not JSON (torn, truncated, text after the value)
    Unreadable,  // exists but could not be read (locked, access denied)
};

// Reads a state file. Anything but an object gives {} and says why in state.
nlohmann::json readJsonObjectFile(const std::filesystem::path& path, JsonFileState& state);

// The same for the list files (journal, playbooks): anything but an array
// gives [] and says why in state.
nlohmann::json readJsonArrayFile(const std::filesystem::path& path, JsonFileState& state);

// Always an object: {} for an empty path, a missing, unreadable or damaged
// file, or a value that is not an object.
nlohmann::json loadJsonFile(const std::filesystem::path& path);

// Writes dumpFileText(value) atomically. A file already there that is not a
// JSON object is first moved aside to "<name>.bad". False for an empty path or
// any write failure (the old content then stays as it was).
bool saveJsonFile(const std::filesystem::path& path, const nlohmann::json& value);

// Writes dumpCompact(value) atomically, moving a file that is not a JSON
// array aside first, as saveJsonFile does for objects.
bool saveJsonArrayFile(const std::filesystem::path& path, const nlohmann::json& value);

}  // namespace tamsel
