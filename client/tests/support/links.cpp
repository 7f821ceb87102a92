#include "support/links.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "support/poll.h"

namespace tamsel::test {

#ifdef _WIN32

std::string unixPathOf(const std::filesystem::path& path) {
    using Fn = char*(__cdecl*)(const wchar_t*);
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return "";
    char* unix = fn(path.wstring().c_str());
    if (!unix) return "";
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

namespace {

bool listed(const std::filesystem::path& path, DWORD* attributes) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(path.wstring().c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    if (attributes) *attributes = data.dwFileAttributes;
    return true;
}

bool linkThere(const std::filesystem::path& link, bool directory) {
    return directory ? isReparse(link) : listed(link, nullptr);
}

// Runs a Linux program (Wine only) and waits until `done` holds: Wine hands
// a Linux program over and may report it ended before it ran. Its process
// information is never read: for a Linux program Wine fills in no handles
// and leaves whatever its own stack held there (a handle of this process,
// once closed here, was the interface host's completion port), so the wait
// is for `done` alone.
template <class Done>
bool runUnix(const wchar_t* program, std::wstring command, Done done) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        test::pollUntil(done);
    return done();
}

std::wstring unixArg(const std::string& unixPath) {
    return L"\"" + std::filesystem::path(unixPath).wstring() + L"\"";
}

}  // namespace

bool isReparse(const std::filesystem::path& path) {
    DWORD attributes = 0;
    return listed(path, &attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

std::string makeLink(const std::filesystem::path& link, const std::filesystem::path& target, bool directory) {
    CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                        (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (linkThere(link, directory)) return "";
    std::string unixLink = unixPathOf(link), unixTarget = unixPathOf(target);
    if (unixLink.empty() || unixTarget.empty()) return "this system makes no symbolic link";
    bool made = runUnix(L"\\\\?\\unix\\bin\\ln", L"ln -sfn " + unixArg(unixTarget) + L" " + unixArg(unixLink),
                        [&] { return linkThere(link, directory); });
    return made ? "" : "neither CreateSymbolicLinkW nor /bin/ln made a link";
}

}  // namespace

void removeLink(const std::filesystem::path& link) {
    // Wine deletes what a Linux link points to, not the link: remove it from
    // the Linux side.
    std::string unixLink = unixPathOf(link);
    if (!unixLink.empty()) {
        runUnix(L"\\\\?\\unix\\bin\\rm", L"rm -f " + unixArg(unixLink), [&] { return !listed(link, nullptr); });
        return;
    }
    if (!RemoveDirectoryW(link.wstring().c_str())) DeleteFileW(link.wstring().c_str());
}

#else

std::string unixPathOf(const std::filesystem::path&) { return ""; }

bool isReparse(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

namespace {

std::string makeLink(const std::filesystem::path& link, const std::filesystem::path& target, bool directory) {
    std::error_code ec;
    if (directory) std::filesystem::create_directory_symlink(target, link, ec);
    else std::filesystem::create_symlink(target, link, ec);
    return ec ? ec.message() : "";
}

}  // namespace

void removeLink(const std::filesystem::path& link) { ::unlink(link.c_str()); }

#endif

std::string makeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    return makeLink(link, target, true);
}

std::string makeFileLink(const std::filesystem::path& link, const std::filesystem::path& target) {
    return makeLink(link, target, false);
}

}  // namespace tamsel::test
