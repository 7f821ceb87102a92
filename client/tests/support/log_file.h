#pragma once
// Points the program's log at a fresh folder for the scope's length, so a
// test reads the lines its own code wrote; the log folder and file cap are
// put back even when an assertion fails.
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tamsel::test {

class ScopedLog {
public:
    ScopedLog();
    ~ScopedLog();
    ScopedLog(const ScopedLog&) = delete;
    ScopedLog& operator=(const ScopedLog&) = delete;

    std::filesystem::path file() const;       // tamsel.log
    std::filesystem::path olderFile() const;  // tamsel.log.1
    // The lines of tamsel.log once every line logged so far is written.
    std::vector<std::string> lines() const;
    // Those lines that hold every one of the given texts.
    std::vector<std::string> linesWith(const std::vector<std::string>& texts) const;

private:
    TempDir dir_;
};

}  // namespace tamsel::test
