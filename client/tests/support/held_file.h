#pragma once
// A state file that another program holds for a while, so that the program
// under test cannot read it. On Windows the file is opened for that holder
// alone (no sharing), as a backup tool or a virus scanner may; the host build
// has no such locks, so there the file is set aside and a named pipe stands in
// its place, which the stores cannot read either. Either way the file's bytes
// are there again once the hold ends, unless the program wrote over it: then
// what it wrote is what the file holds, so a test sees the loss.
#include <filesystem>

namespace tamsel::test {

class HeldFile {
public:
    // The file must exist; held() tells whether the hold was taken.
    explicit HeldFile(std::filesystem::path path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool held() const { return held_; }
    // Ends the hold (also at the end of the scope).
    void release();

private:
    std::filesystem::path path_;
    bool held_ = false;
    void* handle_ = nullptr;  // Windows: the holder's handle
};

}  // namespace tamsel::test
