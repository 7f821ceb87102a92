/*
 * Saves a file on POSIX through a temporary file of its own that is flushed and renamed over the
 * target, and renames a damaged file aside.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "base/file_io.h"

namespace tamsel {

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
    // Readable by the owner only; O_TRUNC empties a leftover of the same name.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    // write may take fewer bytes than asked, so it loops; a zero or failed write ends the save.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) ok = false; else done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the rename makes it visible under the target's name.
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
