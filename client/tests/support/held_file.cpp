/*
 * Takes and ends the hold that HeldFile describes. On Windows the constructor opens the file with
 * no sharing and keeps the handle until release closes it. Elsewhere it renames the file to its
 * path plus ".held" and makes a named pipe at the path. Release then either removes the pipe and
 * renames the file back, or keeps whatever replaced the pipe. The destructor calls release, which
 * does nothing on a second call.
 */
#include "support/held_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <system_error>

namespace tamsel::test {

#ifdef _WIN32

HeldFile::HeldFile(std::filesystem::path path) : path_(std::move(path)) {
    HANDLE h = CreateFileW(path_.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    held_ = h != INVALID_HANDLE_VALUE;
    if (held_) handle_ = h;
}

void HeldFile::release() {
    if (held_) CloseHandle(static_cast<HANDLE>(handle_));
    held_ = false;
    handle_ = nullptr;
}

#else

namespace {

std::filesystem::path asideOf(const std::filesystem::path& path) {
    std::filesystem::path aside = path;
    aside += ".held";
    return aside;
}

}  // namespace

HeldFile::HeldFile(std::filesystem::path path) : path_(std::move(path)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path_, ec)) return;
    std::filesystem::rename(path_, asideOf(path_), ec);
    if (ec) return;
    // If no pipe can be made, the file is renamed back so the test's file stays where it was, and
    // held() stays false.
    if (::mkfifo(path_.c_str(), 0600) != 0) {
        std::filesystem::rename(asideOf(path_), path_, ec);
        return;
    }
    held_ = true;
}

void HeldFile::release() {
    if (!held_) return;
    // Cleared first, so a later call or the destructor finds nothing to undo.
    held_ = false;
    std::error_code ec;
    // Still the pipe: nothing wrote over the file, which comes back as it was.
    // Anything else is what the program wrote in its place, and stays.
    if (std::filesystem::is_fifo(std::filesystem::symlink_status(path_, ec))) {
        std::filesystem::remove(path_, ec);
        std::filesystem::rename(asideOf(path_), path_, ec);
    } else {
        std::filesystem::remove(asideOf(path_), ec);
    }
}

#endif

HeldFile::~HeldFile() { release(); }

}  // namespace tamsel::test
