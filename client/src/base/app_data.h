#pragma once
// The roaming application-data folder ("Tamsel" under the user's roaming
// AppData), where the JSON state files live (base/json_store.h).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace tamsel
