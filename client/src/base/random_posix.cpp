/*
 * Fills a string of the requested length from getrandom, calling it again until every byte is
 * filled, because one call may return fewer bytes.
 */
#include <sys/random.h>

#include <cerrno>

#include "base/random.h"

namespace tamsel {

std::optional<std::string> systemRandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t done = 0; done < count;) {
        ssize_t n = ::getrandom(bytes.data() + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace tamsel
