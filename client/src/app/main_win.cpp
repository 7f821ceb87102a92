#include <windows.h>

// The entry point. Until the window and the interface host are in place the
// program only proves that the build runs on Windows.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return 0;
}
