#include <cstdlib>

#include "base/app_data.h"

namespace tamsel {

// The host build has no roaming profile; tools and tests name a folder.
std::filesystem::path platformAppDataFolder() {
    const char* dir = std::getenv("TAMSEL_DATA_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path();
}

}  // namespace tamsel
