/*
 * Points the program's log at a TempDir for the object's lifetime and reads the log back from
 * there. The constructor flushes pending lines and then installs a provider that returns the
 * folder's path. The destructor flushes again, sets an empty provider and sets the file cap to 0.
 */
#include "support/log_file.h"

#include <sstream>

#include "base/log.h"

namespace tamsel::test {

ScopedLog::ScopedLog() {
    flushLog();
    auto folder = dir_.path();
    setLogFolderProvider([folder] { return folder; });
}

ScopedLog::~ScopedLog() {
    flushLog();
    setLogFolderProvider({});
    setLogFileCap(0);
}

std::filesystem::path ScopedLog::file() const { return dir_.path() / kLogFileName; }
std::filesystem::path ScopedLog::olderFile() const { return dir_.path() / kLogOlderFileName; }

std::vector<std::string> ScopedLog::lines() const {
    flushLog();
    std::istringstream in(readFileText(file()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> ScopedLog::linesWith(const std::vector<std::string>& texts) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
        bool all = true;
        // A line is kept only when every text is found in it, so an empty list keeps every line.
        for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
        if (all) found.push_back(line);
    }
    return found;
}

}  // namespace tamsel::test
