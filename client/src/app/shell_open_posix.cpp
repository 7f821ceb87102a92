/*
 * Outside Windows nothing is opened: openUrlInBrowser only reports isOpenableUrl's answer, and the
 * other calls return empty text or do nothing.
 */
#include "app/shell.h"
#include "app/shell_open.h"

namespace tamsel {

bool openUrlInBrowser(const std::string& url) { return isOpenableUrl(url); }
std::string browserSetting() { return {}; }
void revealInExplorer(const std::string&) {}
void openWindowsUpdate() {}
std::string selfExecutablePath() { return {}; }

}  // namespace tamsel
