#pragma once
// The program is quitting. Work that can run for minutes (folder walks, the
// wait for the browser's sign-in) looks at this between steps and ends early,
// so that quitting never waits for it.
namespace tamsel {

void requestShutdown();
bool shutdownRequested();
// Tests undo a request; the program never does.
void clearShutdownRequest();

}  // namespace tamsel
