#pragma once
// What the shell opens for the page: addresses in the default browser, a file
// shown in its folder, Windows Update, and the program's own path. The host
// build opens nothing and knows no path.
#include <string>

namespace tamsel {

void openUrlInBrowser(const std::string& url);   // shell "open", normal window
void revealInExplorer(const std::string& path);  // explorer /select,"path"
void openWindowsUpdate();
std::string selfExecutablePath();                // "" when unknown

}  // namespace tamsel
