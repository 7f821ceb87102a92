#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <cstdio>
#include <string>

#include "base/file_io.h"

namespace tamsel {

std::optional<std::filesystem::path> finalPathOf(const std::filesystem::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

bool readFileInside(const std::filesystem::path& finalFolder, const std::filesystem::path& path, std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char name[PATH_MAX];
    ssize_t n = ok ? ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1) : -1;
    ok = n > 0 && isStrictlyInside(finalFolder, std::filesystem::path(std::string(name, static_cast<std::size_t>(n))));
    std::string data;
    while (ok) {
        char chunk[65536];
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) ok = false;
        if (got <= 0) break;
        data.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (ok) bytes = std::move(data);
    return ok;
}

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty()) return false;
    // A name of this writer's own: two writers never truncate or rename each
    // other's half-written file.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path tmp = path;
    std::string suffix = ".";
    suffix += std::to_string(::getpid());
    suffix += '-';
    suffix += std::to_string(counter++);
    suffix += ".tmp";
    tmp += suffix;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) ok = false; else done += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool moveAside(const std::filesystem::path& path) {
    std::filesystem::path bad = path;
    bad += ".bad";
    return std::rename(path.c_str(), bad.c_str()) == 0;
}

}  // namespace tamsel
