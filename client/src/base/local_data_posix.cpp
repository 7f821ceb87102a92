#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "base/local_data.h"

namespace tamsel {

// The host build keeps one folder for everything, as its stores do.
std::filesystem::path platformLocalDataFolder() {
    const char* dir = std::getenv("TAMSEL_DATA_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path();
}

std::uint64_t currentThreadNumber() { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }

}  // namespace tamsel
