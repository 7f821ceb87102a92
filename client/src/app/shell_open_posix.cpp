#include "app/shell_open.h"

namespace tamsel {

void openUrlInBrowser(const std::string&) {}
void revealInExplorer(const std::string&) {}
void openWindowsUpdate() {}
std::string selfExecutablePath() { return {}; }

}  // namespace tamsel
