#pragma once
// What the shell opens for the page: addresses in the default browser, a file
// shown in its folder, Windows Update, and the program's own path. The host
// build opens nothing and knows no path.
#include <string>

namespace tamsel {

// Hands an address to the default browser (the shell's "open"; on Wine the
// browser with the address as its argument). With the browser setting "none"
// nothing is started and the address is written down in "opened_urls.txt" of
// the local application folder instead. False, and nothing done, for an
// address isOpenableUrl refuses.
bool openUrlInBrowser(const std::string& url);
// The browser setting (TAMSEL_BROWSER): for runs on Linux and for tests.
std::string browserSetting();
void revealInExplorer(const std::string& path);  // explorer /select,"path"
void openWindowsUpdate();
std::string selfExecutablePath();                // "" when unknown

}  // namespace tamsel
