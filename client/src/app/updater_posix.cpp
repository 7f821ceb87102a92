#include "app/updater.h"

namespace tamsel {

// The host build has no update folder, so the download answers "write_failed"
// and nothing can be applied.
UpdaterPlatform platformUpdater() {
    UpdaterPlatform p;
    p.updateFolder = [] { return std::string(); };
    p.download = [](const std::string&, const std::string&, std::string& error) {
        error = "write_failed";
        return false;
    };
    p.verify = [](const std::string&) { return std::string("unsigned"); };
    p.replaceFile = [](const std::string&, const std::string&) { return false; };
    p.removeFile = [](const std::string&) {};
    p.holdFile = [](const std::string&) { return std::shared_ptr<void>(); };
    p.keepHold = [](std::shared_ptr<void>) {};
    p.programFolder = [] { return std::string(); };
    p.launch = [](const std::string&, const std::string&) { return InstallerLaunch::none; };
    p.quit = [] {};
    return p;
}

}  // namespace tamsel
